// The file loader, file saver, directory and file dialog modules, loaded as the engine loads
// them.
#include "ModuleFixture.h"

#include "Ixo_DirectoryChannel.h"
#include "Ixo_FileDialogChannel.h"
#include "KryFileLoader.h"
#include "KryFileSaver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;
using namespace moduletest;
using namespace std::string_literals;

namespace {

const char* const kDialogModule = "EBD84E0B-137A-45E2-A63E-EC1D98852828.dll";

class SupportModulesTest : public ModuleTest {
protected:
    // The dialog module has to be in place before Start, because the catalogue is built from the
    // installation while the engine initialises.
    SupportModulesTest() {
        Install(kDialogModule);
        Start();
    }

    // A channel straight from its module file, owned by the caller.
    template <typename Channel> std::unique_ptr<Channel> Create(const std::string& module) {
        // An object of another type is deleted here, since the failed cast would otherwise lose
        // the last pointer to it; the caller then gets null, as it does when nothing was loaded.
        DllInterface* object = Ext()->GetDLLInstance(ModulePath(module).c_str());
        auto* channel = dynamic_cast<Channel*>(object);
        if (!channel) delete object;
        return std::unique_ptr<Channel>(channel);
    }

    std::vector<std::string> FolderContent(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted bytewise to make them
        // comparable.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(SupportModulesTest, SavedFileReadsBackWithChecksumAndBoundedCopies) {
    const std::string folder = root.File("files");
    fs::create_directories(folder);
    const std::string path = folder + "/data.bin";
    {
        // The saver lives in its own scope, so it is gone before the folder is checked for
        // leftovers beside data.bin.
        KryFileSaver saver(engine.get());
        ASSERT_TRUE(saver.OpenSaveFile(path.c_str(), false));
        saver.SaveBlock("ABCD", "xyz", 3);
        saver.SaveTag("EFGH");
        EXPECT_FALSE(fs::exists(path)); // nothing in place before the file is complete
        ASSERT_TRUE(saver.CloseSaveFile());
        EXPECT_STREQ(saver.GetSaveingFileName(), path.c_str());
    }
    EXPECT_EQ(FolderContent(folder), std::vector<std::string>{"data.bin"});
    const std::string bytes = ReadBytes(path);

    KryFileLoader loader(engine.get());
    ASSERT_TRUE(loader.LoadFile(path.c_str()));
    // The detour through uint32_t stops a negative checksum from being sign-extended in a 64-bit
    // uLong, where it could not equal zlib's 32-bit result.
    EXPECT_EQ(
        static_cast<uLong>(static_cast<std::uint32_t>(loader.GetCRC())),
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    EXPECT_EQ(loader.GetAttributes(), 0u);
    EXPECT_EQ(loader.GetBufferSize(), static_cast<int>(bytes.size()));
    ASSERT_TRUE(loader.GetInfoIfTag("ABCD"));
    // Finding the tag moves past 4 tag bytes and 4 size bytes, so the position is 8, at the length
    // in front of the data.
    EXPECT_EQ(loader.GetBufferPosition(), 8);
    char field[4] = {};
    // The stored block has 3 bytes. A limit of 2 refuses the copy and leaves the position at 8, so
    // the retry with 3 still finds the block. The zeroed fourth byte of field ends the string for
    // the comparison.
    EXPECT_FALSE(loader.CopyTagDataToField(field, 2));
    EXPECT_EQ(loader.GetBufferPosition(), 8);
    EXPECT_TRUE(loader.CopyTagDataToField(field, 3));
    EXPECT_STREQ(field, "xyz");
    EXPECT_TRUE(loader.GetInfoIfTag("EFGH"));
    EXPECT_TRUE(loader.GetIfEndOfFile());

    Ixo_FileLoaderChannel* channel = loader.GetLoaderChannel();
    EXPECT_FALSE(channel->CheckULRCache("http://example.org/a.cgr"));
    EXPECT_EQ(channel->GetChacheFileNameFromURL("http://example.org/a.cgr"), nullptr);
    // Neither a folder nor a missing path counts as a loadable file.
    EXPECT_FALSE(loader.LoadFile(folder.c_str()));
    EXPECT_FALSE(loader.LoadFile((folder + "/missing").c_str()));
}

TEST_F(SupportModulesTest, LoaderFreesTheBuffersItOwnsAndCopiesWhatPointsIntoThem) {
    KryFileLoader loader(engine.get());
    // One chunk of 13 bytes: the tag, a little-endian size of 5, then a 4-byte length of 1 and the
    // byte 'q'. The s suffix keeps the embedded zeros, at which a plain C string would end.
    const std::string file = "ABCD\x05\0\0\0\x01\0\0\0q"s;
    // Makes a fresh malloc copy per call, because passing true to SetBuffer hands the buffer over
    // to the loader.
    auto owned = [&file] {
        char* buffer = static_cast<char*>(std::malloc(file.size()));
        std::memcpy(buffer, file.data(), file.size());
        return buffer;
    };
    loader.SetBuffer(owned(), static_cast<int>(file.size()), true);
    loader.SetBuffer(owned(), static_cast<int>(file.size()), true); // the first one is freed
    // A borrowed view into the owned buffer survives the owned buffer going away.
    loader.SetBuffer(const_cast<char*>(loader.GetBuffer()), static_cast<int>(file.size()), false);
    ASSERT_TRUE(loader.GetInfoIfTag("ABCD"));
    char q = 0;
    EXPECT_TRUE(loader.CopyTagDataToField(&q, 1));
    EXPECT_EQ(q, 'q');
    loader.SetBuffer(owned(), -5, true); // a negative size reads nothing but is still freed
    EXPECT_EQ(loader.GetBufferSize(), 0);
    EXPECT_FALSE(loader.GetInfoIfTag("ABCD"));
}

TEST_F(SupportModulesTest, SaverLeavesTheOldFileWhenASaveFails) {
    const std::string path = root.File("keep.cgr");
    WriteBytes(path, "old content");
    KryFileSaver saver(engine.get());
    ASSERT_TRUE(saver.OpenSaveFile(path.c_str(), false));
    saver.SaveTag("ABCD");
    saver.SaveBlockSize(2);
    saver.SaveDataToFile("xyz", 3); // more than the chunk holds
    // Drops messages recorded so far, so that the count after the failed close covers that close
    // alone.
    TakeMessages();
    EXPECT_FALSE(saver.CloseSaveFile());
    ASSERT_EQ(TakeMessages().size(), 1u);
    EXPECT_EQ(ReadBytes(path), "old content");
    // The old file is still there and no partial file was left next to it.
    EXPECT_EQ(FolderContent(root.Path()), (std::vector<std::string>{"install", "keep.cgr"}));
    EXPECT_FALSE(saver.OpenSaveFile(root.File("no/such/folder/x.cgr").c_str(), false));

    // The same items in memory give the bytes a file would hold.
    saver.OpenMemory();
    saver.SaveBlock("ABCD", "xy", 2);
    saver.CloseMemory();
    // The chunk size 6 is the 4-byte length field plus 2 data bytes. The string is built with an
    // explicit size because the output holds zero bytes.
    EXPECT_EQ(std::string(saver.GetBuffer(), saver.GetBufferSize()), "ABCD\x06\0\0\0\x02\0\0\0xy"s);
}

struct Listing {
    const char* extension;
    std::string pattern; // appended to the folder
    std::vector<std::string> files;
};

// The links decide the expected lists: e.dll leads to a file and is listed as one, f.dll leads
// nowhere and is left out, and linked leads to a folder but shows up in neither list. The file
// inside sub must not appear either, as the listing does not descend.
TEST_F(SupportModulesTest, DirectoryListsFilesOfAnExtensionAndFoldersWithoutFollowingLinks) {
    const std::string folder = root.File("tree");
    for (const char* sub : {"sub", "Zed"})
        fs::create_directories(folder + "/" + sub);
    for (const char* file : {"a.dll", "B.DLL", "c.Dll", "d.txt", "noext", "sub/inner.dll"})
        WriteBytes(folder + "/" + file, "x");
    fs::create_directory_symlink(folder + "/sub", folder + "/linked");
    fs::create_symlink(folder + "/a.dll", folder + "/e.dll");
    fs::create_symlink(folder + "/nowhere", folder + "/f.dll");

    // The extension matches in either case, with or without its dot, and an empty one lets the
    // pattern decide alone. "?.*" needs a dot after one character, so it drops noext, which "*"
    // keeps. Both slash styles work, and an empty pattern reads the folder itself.
    const std::vector<Listing> cases = {
        {"DLL", "\\*.*", {"a.dll", "B.DLL", "c.Dll", "e.dll"}},
        {".dll", "/*.*", {"a.dll", "B.DLL", "c.Dll", "e.dll"}},
        {"", "/*", {"a.dll", "B.DLL", "c.Dll", "d.txt", "e.dll", "noext"}},
        {"", "/?.*", {"a.dll", "B.DLL", "c.Dll", "d.txt", "e.dll"}},
        {"dll", "", {"a.dll", "B.DLL", "c.Dll", "e.dll"}},
    };
    auto lister = Create<Ixo_DirectoryChannel>("Directory.dll");
    ASSERT_NE(lister, nullptr);
    // One lister serves all cases, so names left over from the previous read would show up as
    // extra entries.
    for (const Listing& c : cases) {
        SCOPED_TRACE(c.pattern + " " + c.extension);
        lister->SetFileExtension(c.extension);
        ASSERT_TRUE(lister->ReadDirectory((folder + c.pattern).c_str()));
        std::vector<std::string> files, folders;
        for (int i = 0; i < lister->GetFileCount(); ++i)
            files.push_back(lister->GetFileName(i));
        for (int i = 0; i < lister->GetDirectoryCount(); ++i)
            folders.push_back(lister->GetDirectoryName(i));
        EXPECT_EQ(files, c.files);
        // Folders are not filtered by extension. "sub" comes before "Zed" because order ignores
        // case; bytewise, 'Z' would sort before 's'.
        EXPECT_EQ(folders, (std::vector<std::string>{".", "..", "sub", "Zed"}));
    }
    EXPECT_EQ(lister->GetFileName(-1), nullptr);
    EXPECT_EQ(lister->GetDirectoryName(99), nullptr);
    // A failed read also clears the results of the last good one, so both counts drop to 0.
    EXPECT_FALSE(lister->ReadDirectory((folder + "/missing/*.*").c_str()));
    EXPECT_EQ(lister->GetFileCount(), 0);
    EXPECT_EQ(lister->GetDirectoryCount(), 0);
}

// Standard input from a descriptor for the guard's life.
class StdinFrom {
public:
    // The original input is duplicated before dup2 replaces it. The caller keeps ownership of fd
    // and still has to close it.
    explicit StdinFrom(int fd) : saved_(dup(STDIN_FILENO)) { dup2(fd, STDIN_FILENO); }
    ~StdinFrom() {
        // Input is restored first; closing the saved copy earlier would leave nothing to restore
        // from.
        dup2(saved_, STDIN_FILENO);
        close(saved_);
    }

private:
    int saved_;
};

// Starts each test with no Wayland display and with /dev/null as standard input, so a developer's
// own desktop or terminal cannot answer. DISPLAY and PATH are left for the tests to set. Member
// order matters: noTerminal uses devNull, and args uses argsFile.
class FileDialogTest : public SupportModulesTest {
protected:
    // Returns the path the dialog wrote, empty for a cancelled choice. "failed" stands for a
    // module that gave no dialog, so that this cannot pass for a cancellation.
    std::string Ask(const char* label = "Scenes", const char* extension = "cgr") {
        auto dialog = Create<Ixo_FileDialogChannel>(kDialogModule);
        EXPECT_NE(dialog, nullptr);
        if (!dialog) return "failed";
        char path[260];
        // Filling the buffer with 'x' proves that the terminator found afterwards was written by
        // the dialog.
        std::memset(path, 'x', sizeof path);
        dialog->ShowOpenFileDialog(label, extension, path);
        EXPECT_NE(std::memchr(path, '\0', sizeof path), nullptr);
        return path;
    }

    // A chooser program that records its arguments, prints $ORVTEST_CHOSEN and exits with
    // $ORVTEST_STATUS.
    std::string FakeChooser(const char* name) {
        const std::string folder = root.File("bin");
        fs::create_directories(folder);
        const std::string program = folder + "/" + name;
        // Arguments are appended one per line, so a second run adds to the same file. The
        // interpreter has an absolute path because the tests reduce PATH to this folder.
        WriteBytes(program, "#!/bin/sh\n"
                            "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$ORVTEST_ARGS\"; done\n"
                            "printf '%s\\n' \"$ORVTEST_CHOSEN\"\n"
                            "exit \"$ORVTEST_STATUS\"\n");
        // WriteBytes creates an ordinary file, which could not be run without the execute bits.
        chmod(program.c_str(), 0755);
        return folder;
    }

    int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    StdinFrom noTerminal{devNull};
    orvtest::EnvGuard wayland{"WAYLAND_DISPLAY", nullptr};
    std::string argsFile = root.File("arguments");
    orvtest::EnvGuard args{"ORVTEST_ARGS", argsFile.c_str()};

public:
    ~FileDialogTest() override { close(devNull); }
};

TEST_F(FileDialogTest, WithoutDisplayOrTerminalTheChoiceIsCancelled) {
    orvtest::EnvGuard display("DISPLAY", nullptr);
    EXPECT_EQ(Ask(), "");
    // A display without a chooser program falls back to the terminal, which is not there.
    orvtest::EnvGuard withDisplay("DISPLAY", ":0");
    orvtest::EnvGuard path("PATH", root.File("empty").c_str());
    EXPECT_EQ(Ask(), "");
}

struct Choice {
    const char* name;
    std::string chosen;
    const char* status;
    std::string expected;
};

TEST_F(FileDialogTest, ChooserAnswerIsTakenWhenItFitsAndSucceeded) {
    orvtest::EnvGuard display("DISPLAY", ":0");
    orvtest::EnvGuard path("PATH", FakeChooser("zenity").c_str());
    // The slash and 258 letters make 259 characters, which with the terminator exactly fill the
    // 260-byte buffer. One more is answered with an empty path, not a shortened one.
    const std::string longest = "/" + std::string(258, 'p');
    const std::vector<Choice> cases = {
        {"chosen", "/data/scene one.cgr", "0", "/data/scene one.cgr"},
        {"cancelled", "", "1", ""},
        {"failed after printing", "/data/x.cgr", "5", ""},
        {"259 characters", longest, "0", longest},
        {"260 characters", longest + "q", "0", ""},
    };
    for (const Choice& c : cases) {
        SCOPED_TRACE(c.name);
        orvtest::EnvGuard chosen("ORVTEST_CHOSEN", c.chosen.c_str());
        orvtest::EnvGuard status("ORVTEST_STATUS", c.status);
        EXPECT_EQ(Ask(), c.expected);
    }
}

TEST_F(FileDialogTest, ChooserGetsTheLabelAsOneArgumentUntouchedByAShell) {
    orvtest::EnvGuard display("DISPLAY", ":0");
    orvtest::EnvGuard chosen("ORVTEST_CHOSEN", "/a.cgr");
    orvtest::EnvGuard status("ORVTEST_STATUS", "0");
    {
        orvtest::EnvGuard path("PATH", FakeChooser("zenity").c_str());
        // The bar in the label becomes a space, as zenity splits name and patterns at a bar; with
        // its neighbours that makes the three spaces expected below. The extension ".cgr" turns
        // into "*.cgr", just as "*.cgr" does for kdialog.
        EXPECT_EQ(Ask("Scenes $(id) `id` | all", ".cgr"), "/a.cgr");
        EXPECT_EQ(ReadBytes(argsFile), "--file-selection\n--title=Open\n"
                                       "--file-filter=Scenes $(id) `id`   all | *.cgr\n"
                                       "--file-filter=All files | *\n");
    }
    // The fake chooser appends, so the old arguments must go first. Removing zenity leaves kdialog
    // as the one chooser in the shared folder.
    fs::remove(argsFile);
    fs::remove(root.File("bin/zenity"));
    orvtest::EnvGuard path("PATH", FakeChooser("kdialog").c_str());
    EXPECT_EQ(Ask("Scenes; rm -rf /", "*.cgr"), "/a.cgr");
    EXPECT_EQ(ReadBytes(argsFile), "--title\nOpen\n--getopenfilename\n.\n*.cgr|Scenes; rm -rf /\n");
}

TEST_F(FileDialogTest, TerminalIsAskedWhenThereIsNoDisplay) {
    orvtest::EnvGuard display("DISPLAY", nullptr);
    // A pseudo-terminal plays the user: what is written to master arrives at terminal as typed
    // input. O_NOCTTY keeps it from becoming the controlling terminal of the test process.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    {
        StdinFrom fromTerminal(terminal);
        const std::string typed = "/home/me/level.cgr\nnext line\n";
        // Both lines are queued before the first question, so a dialog that read ahead would
        // swallow the second.
        ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
        EXPECT_EQ(Ask(), "/home/me/level.cgr");
        ASSERT_EQ(write(master, "\n", 1), 1);
        // The second line was typed already and is not lost to the first question.
        EXPECT_EQ(Ask(), "next line");
        // The lone newline written above is what remains, and an empty line counts as cancelling.
        EXPECT_EQ(Ask(), "");
    }
    close(terminal);
    close(master);
}

} // namespace
