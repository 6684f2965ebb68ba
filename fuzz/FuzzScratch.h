#pragma once
// Where the harnesses keep the files they write for every input (installations, settings
// stores, project files, channel.lst): a memory-backed folder when the system has one. On a
// disk, the creation, flush and rename of one small file cost more than reading it, and a run
// would measure the disk instead of the reader. ORVANE_FUZZ_TMP chooses another folder.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

inline std::string FuzzScratchRoot() {
    if (const char* chosen = std::getenv("ORVANE_FUZZ_TMP"); chosen && *chosen) return chosen;
    if (access("/dev/shm", W_OK | X_OK) == 0) return "/dev/shm";
    return std::filesystem::temp_directory_path().string();
}
