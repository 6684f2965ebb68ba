// Projects through the real file-loader, file-saver and directory modules,
// from a temporary installation.
#include "ChannelList.h"
#include "EngineControl.h"
#include "EngineGlobals.h"
#include "EngineInterface.h"
#include "EngineInterfaceExt.h"
#include "Files.h"
#include "Kry_ChannelGroup.h"
#include "Registry.h"
#include "TagBlockWriter.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

using namespace orvtest;
namespace fs = std::filesystem;

namespace {

// Writes small project files, loads them through the engine control and checks the result code,
// the reported messages and the files left in a temporary installation. A test calls Start first,
// because saving the group and changing settings both need a running engine. It then chains
// ProjectWriter calls in file order, ends the chain with Write and passes the path to Load.
// Project files and start.cgr share the installation's root, so the bare group name in a project
// is found beside it. The auto-load module is not installed by default, which lets a test decide
// whether it is present, absent or carried by the project.
constexpr GUID kAutoLoadGuid = {
    0x0DE141BF, 0x025D, 0x4313, {0x94, 0xAF, 0xBE, 0x13, 0x15, 0x0C, 0x64, 0x58}};
// The file name is kAutoLoadGuid written out as text, so the two constants must change together.
const char* const kAutoLoadFile = "0DE141BF-025D-4313-94AF-BE13150C6458.dll";

std::string StageChannels() {
    const char* stage = std::getenv("ORVANE_STAGE_DIR");
    return std::string(stage ? stage : "build/stage") + "/channels";
}

// The string is copied by range, so zero bytes inside a module do not cut it short.
std::vector<unsigned char> Bytes(const std::string& path) {
    std::string text = ReadFile(path);
    return {text.begin(), text.end()};
}

// The inner call yields zlib's starting value, and an empty vector gives 0.
std::uint32_t Crc(const std::vector<unsigned char>& bytes) {
    return static_cast<std::uint32_t>(
        crc32(crc32(0, nullptr, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

// Writes project files item by item.
class ProjectWriter {
public:
    // Writes the tag alone, with neither size nor data, for flags and for empty entries.
    ProjectWriter& Bare(const char* tag) {
        writer_.SaveTag(tag);
        return *this;
    }
    ProjectWriter& Int(const char* tag, std::int32_t value) {
        writer_.SaveTag(tag);
        Chunk(&value, 4);
        return *this;
    }
    // The terminating zero is part of the data: start.cgr is stored as 10 bytes.
    ProjectWriter& Text(const char* tag, const std::string& text) {
        writer_.SaveTag(tag);
        Chunk(text.c_str(), text.size() + 1);
        return *this;
    }
    ProjectWriter& Data(const char* tag, const std::vector<unsigned char>& bytes) {
        writer_.SaveTag(tag);
        Chunk(bytes.data(), bytes.size());
        return *this;
    }
    // One tag is followed by three sized blocks: 16 bytes of GUID, 12 bytes for the three version
    // numbers and 4 bytes of checksum. The order is fixed, since the blocks have no tags of their
    // own.
    ProjectWriter& Module(const GUID& type, const int version[3], std::uint32_t checksum) {
        unsigned char guid[16];
        GuidToBytes(type, guid);
        writer_.SaveTag("ZNDB");
        Chunk(guid, 16);
        Chunk(version, 12);
        Chunk(&checksum, 4);
        return *this;
    }
    // The length appears twice, once as the value under sizeTag and once as the block size of the
    // data. Both come from the same vector, so they agree.
    ProjectWriter& Carried(const char* nameTag, const char* sizeTag, const char* dataTag,
                           const std::string& name, const std::vector<unsigned char>& bytes) {
        Text(nameTag, name);
        Int(sizeTag, static_cast<std::int32_t>(bytes.size()));
        return Data(dataTag, bytes);
    }
    // Close has to succeed before the buffer is taken; if it fails, no file is written and the
    // result is false.
    bool Write(const std::string& path) {
        return writer_.Close() &&
               WriteFileAtomically(path.c_str(), writer_.GetBuffer(), writer_.GetBufferSize());
    }
    // The memory target is opened here, so that a temporary writer can start its chain at once.
    ProjectWriter() { writer_.OpenMemory(); }

private:
    void Chunk(const void* data, std::size_t size) {
        writer_.SaveBlockSize(static_cast<std::uint32_t>(size));
        writer_.SaveDataToFile(data, size);
    }
    TagBlockWriter writer_;
};

class ProjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(install.Path() + "/channels");
        // Only these modules are copied rather than the whole stage, so a project naming another
        // one finds it missing.
        for (const char* module :
             {"fileloader.dll", "Directory.dll", "108C5C2D-560A-49D1-8370-DA8DB8E28B1C.dll"})
            fs::copy_file(StageChannels() + "/" + module, install.Path() + "/channels/" + module);
        GetHeadlessMessageBoxPresenter().SetQuiet(true);
    }
    void TearDown() override {
        sink.reset(); // gives the engine's sink back before the engine goes
        control.reset();
        globalEngine = nullptr;
    }

    // Starts (or restarts) the engine on the installation.
    void Start() {
        // On a restart the old sink must go before the old engine, as in TearDown.
        sink.reset();
        control.reset(GetEngineControlInstance());
        control->SetInstallDir(install.Path().c_str());
        control->SetOrvaneRegKey("Software\\OrvaneProjectTest");
        char className[] = "ProjectTest";
        ASSERT_TRUE(control->InitEngine(nullptr, className, nullptr));
        // The sink is made after InitEngine because it attaches to the running engine; messages
        // from the start itself are not recorded.
        sink = std::make_unique<RecordingSink>();
    }

    void InstallAutoLoad() {
        // Overwriting lets this also replace a copy that is already there.
        fs::copy_file(StageChannels() + "/" + kAutoLoadFile,
                      install.Path() + "/channels/" + kAutoLoadFile,
                      fs::copy_options::overwrite_existing);
    }

    // An empty group saved by the engine itself.
    std::string SaveEmptyGroup(const std::string& name) {
        // This group exists only to be saved, and is destroyed when the function returns.
        Kry_ChannelGroup group(control->GetEngineInterface());
        std::string path = install.File(name);
        EXPECT_TRUE(group.SaveChannelGroup(path.c_str()));
        return path;
    }

    int Load(const std::string& project) {
        // SetCommandLine takes a writable buffer, so the path is copied into a string that lives
        // until LoadProject returns.
        std::string line = project;
        control->SetCommandLine(line.data());
        return control->LoadProject();
    }

    // The value goes to the engine's own settings, under the key that Start gave it, so this needs
    // a started engine.
    void Set(const char* name, const char* value) {
        control->GetEngineInterface()->interfaceExt->SetRegData(name, value);
    }

    // Members are destroyed in reverse order, so the registry and the temporary folder outlive the
    // engine and the sink that use them.
    ScopedRegistry registry;
    TempDir install;
    RecordingPresenter presenter;
    std::unique_ptr<EngineControl> control;
    std::unique_ptr<RecordingSink> sink;
};

// Pins the codes: 0 for a loaded project, 1 when the file or its header is missing, 2 for an
// engine version that does not fit and 4 when no start group is named. The pair 100005 and 100006
// marks the edge between an accepted and a refused version.
TEST_F(ProjectTest, ResultCodes) {
    Start();
    SaveEmptyGroup("start.cgr");
    ProjectWriter().Int("ZSPT", 3).Text("ZSGR", "start.cgr").Write(install.File("good.orv"));
    ProjectWriter().Int("ZSPT", 3).Write(install.File("nostart.orv"));
    ProjectWriter()
        .Int("ZSPT", 3)
        .Text("ZSGR", "start.cgr")
        .Int("ZHPV", 100005)
        .Write(install.File("v5.orv"));
    ProjectWriter()
        .Int("ZSPT", 3)
        .Text("ZSGR", "start.cgr")
        .Int("ZHPV", 100006)
        .Write(install.File("v6.orv"));
    ProjectWriter().Text("ZSGR", "start.cgr").Write(install.File("noheader.orv"));
    Set("WriteErrorLog", "Yes");

    struct Case {
        std::string file;
        int result;
        const char* message;
    };
    // A null message means that only the code is checked.
    const Case cases[] = {
        {install.File("good.orv"), 0, nullptr},
        {install.File("v5.orv"), 0, nullptr},
        {install.File("nostart.orv"), 4, nullptr},
        {install.File("v6.orv"), 2, "The version of enginecore is not correct."},
        {install.File("noheader.orv"), 1, "There is no ORV header found."},
        {install.File("missing.orv"), 1, nullptr},
    };
    for (const Case& c : cases) {
        // Cleared for each file, so that a message from an earlier case cannot satisfy this one.
        sink->messages.clear();
        EXPECT_EQ(Load(c.file), c.result) << c.file;
        if (c.message) {
            EXPECT_TRUE(sink->Contains(c.message)) << c.file;
        }
    }
    // The last two files supply no ZSPT, so the 3 was read from an earlier project and survives
    // the failed loads.
    EXPECT_EQ(control->GetEngineInterface()->interfaceExt->GetProjectEditorVersion(), 3);
}

// Both projects load into the same engine control. The second has no ZFKR tag, and its absence
// must leave the flag as it was.
TEST_F(ProjectTest, KeepRunningIsNeverClearedByALaterProject) {
    Start();
    SaveEmptyGroup("start.cgr");
    ProjectWriter()
        .Int("ZSPT", 1)
        .Text("ZSGR", "start.cgr")
        .Bare("ZFKR")
        .Write(install.File("keep.orv"));
    ProjectWriter().Int("ZSPT", 1).Text("ZSGR", "start.cgr").Write(install.File("plain.orv"));
    EXPECT_FALSE(control->GetIfKeepRunningApplication());
    EXPECT_EQ(Load(install.File("keep.orv")), 0);
    EXPECT_TRUE(control->GetIfKeepRunningApplication());
    EXPECT_EQ(Load(install.File("plain.orv")), 0);
    EXPECT_TRUE(control->GetIfKeepRunningApplication());
}

TEST_F(ProjectTest, EmptyEntriesAndLibrariesWithoutModuleList) {
    Start();
    SaveEmptyGroup("start.cgr");
    // The counts match the entries that follow: two bare module entries for ZDDC 2 and one bare
    // library entry for ZDGC 1.
    ProjectWriter()
        .Int("ZSPT", 1)
        .Text("ZSGR", "start.cgr")
        .Int("ZDDC", 2)
        .Bare("ZFDB")
        .Bare("ZFDB")
        .Int("ZDGC", 1)
        .Bare("ZDFF")
        .Write(install.File("empty.orv"));
    EXPECT_EQ(Load(install.File("empty.orv")), 0);
    // Without a module list the library list is not read at all.
    ProjectWriter()
        .Int("ZSPT", 1)
        .Text("ZSGR", "start.cgr")
        .Int("ZDGC", 1)
        .Text("ZDDF", "missing.so")
        .Int("ZCRC", 5)
        .Write(install.File("libsonly.orv"));
    // The load succeeds although missing.so is neither installed nor carried.
    EXPECT_EQ(Load(install.File("libsonly.orv")), 0);
}

// Compares saved version 1.43.1 with 1.44.0. Read as a whole, 1.44.0 is newer and would pass; the
// expected refusal shows that the last place counts by itself, where 0 is below 1.
TEST_F(ProjectTest, VersionsAreComparedPlaceByPlace) {
    InstallAutoLoad();
    Start();
    SaveEmptyGroup("start.cgr");
    Set("WriteErrorLog", "Yes");
    EngineInterface* engine = control->GetEngineInterface();
    // The channel is created only to get its module loaded, and the caller owns it, so it is
    // deleted at once.
    delete engine->InitChannelFromType(kAutoLoadGuid, nullptr, false); // module loaded and cached
    // The checksum is taken from the installed file, so it cannot be the reason for a refusal.
    std::uint32_t crc = Crc(Bytes(install.Path() + "/channels/" + kAutoLoadFile));
    const int saved[3] = {1, 43, 1};
    ProjectWriter()
        .Int("ZSPT", 1)
        .Text("ZSGR", "start.cgr")
        .Int("ZDDC", 1)
        .Module(kAutoLoadGuid, saved, crc)
        .Write(install.File("modules.orv"));
    EXPECT_EQ(Load(install.File("modules.orv")), 0);

    const int installed[3] = {1, 44, 0}; // higher in the middle, lower at the end
    // Only the catalogue's version changes; the file and the project stay the same, so the new
    // result comes from the version alone.
    engine->interfaceExt->GetChannelList()->SetVersionInfo(kAutoLoadGuid, installed);
    sink->messages.clear();
    EXPECT_EQ(Load(install.File("modules.orv")), 2); // no copy carried
    EXPECT_TRUE(sink->Contains("Local channel version error"));
    EXPECT_TRUE(sink->Contains(GuidToString(kAutoLoadGuid)));
}

// One project carries two mismatches, a wrong module checksum and a library that differs from the
// installed one. Loading it with the check off and then on shows which of them the switch governs.
TEST_F(ProjectTest, ChecksumSwitchCoversModulesButNotLibraries) {
    InstallAutoLoad();
    fs::create_directories(install.Path() + "/3rd");
    std::vector<unsigned char> oldLibrary = {1, 2, 3};
    std::vector<unsigned char> newLibrary = {4, 5, 6, 7};
    WriteFileAtomically(install.File("3rd/extra.so").c_str(), oldLibrary.data(), oldLibrary.size());
    Start();
    SaveEmptyGroup("start.cgr");
    // Consent is given in advance, so the library can be replaced without a question.
    Set("InstallFromProject", "Yes");
    const int saved[3] = {1, 43, 1};
    ProjectWriter()
        .Int("ZSPT", 1)
        .Text("ZSGR", "start.cgr")
        .Int("ZDDC", 1)
        .Module(kAutoLoadGuid, saved, 0x12345678) // not the installed module's checksum
        .Int("ZDGC", 1)
        .Text("ZDDF", "extra.so")
        .Int("ZCRC", static_cast<std::int32_t>(Crc(newLibrary)))
        .Carried("ZDLN", "ZDLS", "ZDLF", "extra.so", newLibrary)
        .Write(install.File("changed.orv"));

    Set("OrvCrCCheck", "no");
    EXPECT_EQ(Load(install.File("changed.orv")), 0);
    // The library was still compared and replaced with the check off, while the wrong module
    // checksum was let through.
    EXPECT_EQ(Bytes(install.File("3rd/extra.so")), newLibrary);

    Set("OrvCrCCheck", "Yes");
    Set("WriteErrorLog", "Yes");
    // The library now matches the project, which leaves the module as the cause. The project
    // carries no copy of it to install instead.
    EXPECT_EQ(Load(install.File("changed.orv")), 2);
    EXPECT_TRUE(sink->Contains("Crc error in local version"));
}

// Runs one project layout through a table in which each refused case has a single thing wrong, so
// the refusal can be traced to that one condition.
TEST_F(ProjectTest, CarriedCopiesAreInstalledOnlyInTheirSafeForm) {
    std::vector<unsigned char> module = Bytes(StageChannels() + "/" + kAutoLoadFile);
    std::uint32_t crc = Crc(module);
    const int saved[3] = {1, 43, 1};
    struct Case {
        const char* name;
        std::uint32_t checksum;
        const char* consent;
        int answer;
        bool installed;
    };
    // The first rows vary the name, the next one flips a single checksum bit, and the rest vary
    // the consent. The installing case must stay last, because each round deletes the module and
    // the check after the loop needs it on disk.
    const Case cases[] = {
        {"../escape.dll", crc, "Yes", IDOK, false},
        {"sub/dir.dll", crc, "Yes", IDOK, false},
        {"..", crc, "Yes", IDOK, false},
        {"", crc, "Yes", IDOK, false},
        {kAutoLoadFile, crc ^ 1, "Yes", IDOK, false},
        {kAutoLoadFile, crc, "No", IDOK, false},
        {kAutoLoadFile, crc, nullptr, IDNO, false}, // "Ask" when missing
        {kAutoLoadFile, crc, "Ask", IDYES, true},
    };
    Start();
    SaveEmptyGroup("start.cgr");
    for (const Case& c : cases) {
        // Removing a file that is not there is no error, so this also works in the first round.
        fs::remove(install.Path() + "/channels/" + kAutoLoadFile);
        // A null consent deletes the value, since a setting left by the previous round would
        // otherwise still apply.
        if (c.consent)
            Set("InstallFromProject", c.consent);
        else
            RegistryDeleteValue("Software\\OrvaneProjectTest", "InstallFromProject");
        // This is the reply to the question box, which matters only in the rows that ask.
        presenter.answer = c.answer;
        presenter.boxes.clear();
        sink->messages.clear();
        ProjectWriter()
            .Int("ZSPT", 1)
            .Text("ZSGR", "start.cgr")
            .Int("ZDDC", 1)
            .Module(kAutoLoadGuid, saved, c.checksum)
            .Carried("ZCAN", "ZCAS", "ZCAF", c.name, module)
            .Write(install.File("carry.orv"));
        // The project lists the module and none is installed, so refusing the copy leaves the
        // requirement unmet and the load returns 2.
        EXPECT_EQ(Load(install.File("carry.orv")), c.installed ? 0 : 2)
            << c.name << " " << (c.consent ? c.consent : "-");
        EXPECT_EQ(fs::exists(install.Path() + "/channels/" + kAutoLoadFile), c.installed) << c.name;
        // From the channels folder, ../escape.dll would land here, directly in the installation's
        // root.
        EXPECT_FALSE(fs::exists(install.Path() + "/escape.dll"));
        if (!c.installed) {
            EXPECT_FALSE(sink->messages.empty()) << "a refusal is always reported: " << c.name;
        }
    }
    // The next start finds the installed module.
    Start();
    // The list is fetched after the restart, because the earlier engine and its catalogue are
    // gone.
    ChannelList* catalogue = control->GetEngineInterface()->interfaceExt->GetChannelList();
    ASSERT_NE(catalogue->GetItem(kAutoLoadGuid), nullptr);
    EXPECT_TRUE(catalogue->GetOnDisk(kAutoLoadGuid));
}

} // namespace
