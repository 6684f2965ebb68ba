#pragma once
// The command line of orvane-play.
#include <optional>
#include <string>

struct PlayerOptions {
    std::string project;
    std::optional<long> frames;
    bool headless = false;
    bool headlessForced = false;
    int width = 640;
    int height = 480;
    std::optional<unsigned> fixedStep;
    bool allowInstall = false;
    std::string installDir;
    std::string registryKey = "Software\\Orvane\\Player";
    std::string logFile;
    std::string traceFile;
    bool profile = false; // print the costliest channels at exit
    std::string inputFile;
    std::string screenshotFile;
    bool quiet = false;
    bool help = false;
};

// Parses argv; false with a message in `error` for a malformed command line.
bool ParsePlayerOptions(int argc, char** argv, PlayerOptions* options, std::string* error);

extern const char* const kPlayerUsage;
