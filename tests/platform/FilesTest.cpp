/*
 * Runs the file helpers against real files in temporary folders and checks both their results and
 * what is left on disk. The cases force failures through a file size limit, a held lock, unusable
 * paths and bad arguments, then read the old content back to show that it survived. Counting
 * folder entries afterwards reveals a temporary file left behind.
 */
#include "Files.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvtest;
namespace fs = std::filesystem;

namespace {

// Does not descend into subfolders, and the iterator skips the dot entries, so a folder holding
// one file gives 1.
int CountEntries(const std::string& dir) {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir))
        ++count;
    return count;
}

// The mask drops the file type and keeps the permission bits. The failure value 0xFFFF lies above
// 07777, so it cannot be taken for a real mode.
unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFu;
}

// Caps the size of files this process may write, so that a write fails part
// way through even for a privileged user; the signal that would end the
// process is ignored meanwhile.
class FileSizeCap {
public:
    explicit FileSizeCap(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit capped = old_;
        // Only the soft limit is lowered; a process without privileges could not raise the hard
        // limit again.
        capped.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &capped);
    }
    ~FileSizeCap() {
        // The limit is lifted before the signal gets its old handling back, so the low cap is not
        // in force while the signal could end the process.
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit old_{};
    void (*previous_)(int);
};

TEST(AtomicWrite, ReplacesTheFileKeepingItsPermissions) {
    TempDir dir;
    std::string file = dir.File("settings.txt");
    ASSERT_TRUE(WriteFileAtomically(file.c_str(), "first", 5, 0600));
    EXPECT_EQ(ModeOf(file), 0600u);
    // Differs from the 0600 passed to the next write, so the check for 0640 shows that an existing
    // file's mode wins over the argument.
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    std::string windowsSpelling = dir.Path() + "\\settings.txt";
    ASSERT_TRUE(WriteFileAtomically(windowsSpelling.c_str(), "second", 6, 0600));
    EXPECT_EQ(ReadFile(file), "second");
    EXPECT_EQ(ModeOf(file), 0640u);
    // Null data is accepted with length zero and empties the file; the next case has null with
    // length 3 refused.
    ASSERT_TRUE(WriteFileAtomically(file.c_str(), nullptr, 0));
    EXPECT_EQ(ReadFile(file), "");
    EXPECT_EQ(CountEntries(dir.Path()), 1);
}

TEST(AtomicWrite, WriteThatCannotCompleteKeepsTheOldFile) {
    TempDir dir;
    std::string file = dir.File("data.bin");
    ASSERT_TRUE(WriteFileAtomically(file.c_str(), "old content", 11));
    std::string large(1 << 20, 'n');
    {
        // The data is 1 MiB, so the write cannot get past the first 4096 bytes.
        FileSizeCap cap(4096);
        EXPECT_FALSE(WriteFileAtomically(file.c_str(), large.data(), large.size()));
    }
    EXPECT_EQ(ReadFile(file), "old content");
    EXPECT_EQ(CountEntries(dir.Path()), 1) << "the temporary file is removed";

    // A target that cannot be replaced (a folder), a missing folder, bad arguments.
    fs::create_directory(dir.File("folder"));
    EXPECT_FALSE(WriteFileAtomically(dir.File("folder").c_str(), "x", 1));
    EXPECT_FALSE(WriteFileAtomically(dir.File("missing/x").c_str(), "x", 1));
    EXPECT_FALSE(WriteFileAtomically(file.c_str(), nullptr, 3));
    EXPECT_FALSE(WriteFileAtomically("", "x", 1));
    EXPECT_FALSE(WriteFileAtomically(nullptr, "x", 1));
    // The two entries are data.bin and the folder made above.
    EXPECT_EQ(CountEntries(dir.Path()), 2);
    EXPECT_EQ(ReadFile(file), "old content");
}

TEST(ExclusiveAppend, DropsTheLineWhileAnotherDescriptorHoldsTheLock) {
    TempDir dir;
    std::string file = dir.File("error.log");
    ASSERT_TRUE(AppendToFileExclusively(file.c_str(), "one\n", 4));

    // A flock lock belongs to the open file description, so this second descriptor conflicts with
    // the helper's own even within one process.
    int holder = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(AppendToFileExclusively(file.c_str(), "two\n", 4));
    EXPECT_EQ(ReadFile(file), "one\n");
    ::flock(holder, LOCK_UN);
    ::close(holder);

    ASSERT_TRUE(AppendToFileExclusively(file.c_str(), "three\n", 6));
    EXPECT_EQ(ReadFile(file), "one\nthree\n");
    EXPECT_FALSE(AppendToFileExclusively(dir.File("missing/x.log").c_str(), "x", 1));
    EXPECT_FALSE(AppendToFileExclusively(nullptr, "x", 1));
}

TEST(ReadWholeFile, RefusesWhatIsNotASmallEnoughRegularFile) {
    TempDir dir;
    std::string file = dir.File("f");
    std::ofstream(file) << "0123456789";
    std::string content = "untouched";
    // The file has ten bytes: a limit of 9 refuses it and 10 lets it through, so the limit is
    // inclusive.
    EXPECT_FALSE(ReadWholeFile(file.c_str(), &content, 9));
    EXPECT_FALSE(ReadWholeFile(dir.Path().c_str(), &content));
    EXPECT_FALSE(ReadWholeFile(dir.File("missing").c_str(), &content));
    EXPECT_EQ(content, "untouched");
    ASSERT_TRUE(ReadWholeFile(file.c_str(), &content, 10));
    EXPECT_EQ(content, "0123456789");
}

} // namespace
