// The channel catalogue and module loading, through real modules in a temporary installation.
#include "ModuleFixture.h"

#include "ChannelType.h"
#include "Kry_ChannelGroup.h"
#include "TagBlockReader.h"
#include "TagBlockWriter.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;
using namespace moduletest;
using namespace testmodules;

namespace {

// Holds copies, so a map of entries can still be compared after the engine behind the catalogue
// has stopped. The defaulted comparison covers slot, file and onDisk together, which lets one map
// comparison check a whole restart.
struct Entry {
    int slot;
    std::string file;
    bool onDisk;
    bool operator==(const Entry&) const = default;
};

// Every catalogue entry by type name.
std::map<std::string, Entry> Entries(ChannelList* catalogue) {
    std::map<std::string, Entry> entries;
    // A slot can be empty, so the index runs over all slots and null items are passed over. The
    // map is keyed by type name: of two items sharing a name, the one in the later slot would
    // remain.
    for (int i = 0; i < catalogue->GetItemCount(); ++i)
        if (ChannelListItem* item = catalogue->GetItem(i))
            entries[item->type.name] = {item->index, item->fileName.GetString(), item->onDisk};
    return entries;
}

// The "CLCC" count and "CHDI" folder of a channel.lst.
struct CacheSummary {
    // Starts at -1 so that an unreadable file or an absent count block cannot pass for a catalogue
    // of 0 entries.
    std::int32_t count = -1;
    std::string directory;
};

CacheSummary ReadCache(const std::string& path) {
    CacheSummary summary;
    TagBlockReader reader;
    // A file that does not load leaves count at -1 and the folder empty, so the caller's
    // comparisons fail instead of working on stale values.
    if (!reader.LoadFile(path.c_str())) return summary;
    if (reader.GetInfoIfTag("CLCC")) reader.CopyTagDataToPointer(&summary.count, 4);
    if (reader.GotoTag("CHDI")) {
        // One byte longer than the 260 that are copied, and zeroed, so the text ends even when the
        // field is full to its last byte.
        char directory[261] = {};
        reader.CopyTagDataToPointer(directory, 260);
        summary.directory = directory;
    }
    return summary;
}

// Tag and content stay separate until writing, so a test can leave out blocks by their tag and
// still get correct sizes for the rest.
struct CacheBlock {
    std::string tag;
    std::vector<unsigned char> data;
};

// Copies the bytes, so the source may be a local of the caller. The size counts bytes, not
// elements of T; T just spares the callers a cast.
template <typename T> CacheBlock Block(const char* tag, const T* data, std::size_t size) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    return {tag, std::vector<unsigned char>(bytes, bytes + size)};
}

// Stores the value as four bytes in the byte order of the machine: on a little-endian one, 2
// becomes 02 00 00 00.
CacheBlock IntBlock(const char* tag, std::int32_t value) {
    return Block(tag, &value, 4);
}

// The blocks of one entry, as a catalogue saves it.
std::vector<CacheBlock> EntryBlocks(std::int32_t index, const GUID& type, const char* name,
                                    const std::string& file) {
    // The type is recorded as its own base type. The file name block counts its terminator, so a
    // name of 260 characters makes a block of 261 bytes.
    ChannelType recorded;
    recorded.SetName(name);
    recorded.typeGuid = type;
    recorded.baseTypeGuid = type;
    unsigned char typeBytes[ChannelType::kFileSize];
    recorded.ToBytes(typeBytes);
    return {IntBlock("CHIX", index), Block("CHTY", typeBytes, sizeof typeBytes),
            Block("CHFN", file.c_str(), file.size() + 1)};
}

// The folder is a fixed field of 260 bytes padded with zeros. At most 259 characters are copied,
// which keeps a terminator in the field; a longer path would be cut.
CacheBlock DirectoryBlock(const std::string& install) {
    char directory[260] = {};
    install.copy(directory, sizeof directory - 1);
    return Block("CHDI", directory, sizeof directory);
}

// Writes each block as tag, size and data, in the order given, replacing what an earlier Stop()
// saved. A failed ASSERT here ends just this helper and marks the test as failed; the test itself
// runs on.
void WriteCacheBlocks(const std::string& install, const std::vector<CacheBlock>& blocks) {
    TagBlockWriter writer;
    ASSERT_TRUE(writer.Open((install + "/channel.lst").c_str()));
    for (const CacheBlock& block : blocks) {
        writer.SaveTag(block.tag.c_str());
        writer.SaveBlockSize(static_cast<std::uint32_t>(block.data.size()));
        writer.SaveDataToFile(block.data.data(), static_cast<std::uint32_t>(block.data.size()));
    }
    ASSERT_TRUE(writer.Close());
}

// A channel.lst with one entry, as a catalogue saves it.
void WriteCache(const std::string& install, const GUID& type, const char* name,
                const std::string& file) {
    // The count has to agree with the entries that follow: one entry, at slot 0, then the folder
    // block.
    std::vector<CacheBlock> blocks = {IntBlock("CLCC", 1)};
    for (CacheBlock& block : EntryBlocks(0, type, name, file))
        blocks.push_back(std::move(block));
    blocks.push_back(DirectoryBlock(install));
    WriteCacheBlocks(install, blocks);
}

class CatalogueTest : public ModuleTest {};

// The first start finds no channel.lst and scans, Stop() writes the file, and the second start
// reads it and scans for additions. Modules must be installed before Start() for the scan to meet
// them.
TEST_F(CatalogueTest, FirstStartScansTheTreeAndSecondStartKeepsTheSlots) {
    Install(kValueFile);
    Install(kParentFile);
    Install(kOtherFile, "nested/deeper");
    Start();
    const auto first = Entries(Catalogue());
    // Files in name order, then subfolders depth first.
    const std::vector<std::string> scanOrder = {"File Saver",  "Directory",   "Zlib Translator",
                                                "File Loader", "Test Parent", "Test Value",
                                                "Test Other"};
    // Three modules are installed by the test, yet seven entries are expected, since the
    // installation also holds the loader, saver, directory and translator modules. The loop below
    // looks names up with at(), which throws for a name that is absent.
    ASSERT_EQ(first.size(), scanOrder.size());
    for (std::size_t slot = 0; slot < scanOrder.size(); ++slot) {
        SCOPED_TRACE(scanOrder[slot]);
        EXPECT_EQ(first.at(scanOrder[slot]).slot, static_cast<int>(slot));
        EXPECT_TRUE(first.at(scanOrder[slot]).onDisk);
    }
    EXPECT_EQ(first.at("Test Other").file, ModulePath(kOtherFile, "nested/deeper"));
    // The cache is absent while the first engine runs; it appears with the shutdown below.
    EXPECT_FALSE(fs::exists(install + "/channel.lst"));
    Stop();

    const CacheSummary cache = ReadCache(install + "/channel.lst");
    EXPECT_EQ(cache.count, static_cast<int>(scanOrder.size()));
    EXPECT_EQ(cache.directory, install);

    // A module added since is found by the scan and takes the next slot.
    Install(kNoInitFile);
    // Slots 0 to 6 are taken from the cache, so the added module must get slot 7, wherever its
    // file name falls in scan order.
    Start();
    auto second = Entries(Catalogue());
    EXPECT_EQ(second.at("Test No Init").slot, static_cast<int>(scanOrder.size()));
    // With the new entry taken out, the maps must match entirely, so no old entry changed its
    // slot, path or presence.
    second.erase("Test No Init");
    EXPECT_EQ(second, first);
    // The caller owns a channel made without a group. The temporary pointer deletes it at the end
    // of this statement, while the engine still runs.
    EXPECT_NE(std::unique_ptr<Kry_Channel>(engine->InitChannelFromType(kOtherType, nullptr, false)),
              nullptr);
}

TEST_F(CatalogueTest, DeletedModuleKeepsItsEntryButCreatesNothing) {
    Install(kValueFile);
    Install(kOtherFile);
    Start();
    // This first run is needed to record the module in channel.lst. Without it, the second start
    // would have no entry to keep for the deleted file.
    Stop();
    fs::remove(ModulePath(kOtherFile));

    Start();
    // Drops the start-up messages, so the empty list at the end speaks for both creation attempts
    // below.
    TakeMessages();
    ChannelListItem* entry = Catalogue()->GetItem(kOtherType);
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(entry->onDisk);
    EXPECT_FALSE(Catalogue()->GetOnDisk(kOtherType));
    EXPECT_EQ(engine->InitChannelFromType(kOtherType, nullptr, false), nullptr);
    // A type the catalogue has never met ends the same way as a deleted one: null and no message.
    EXPECT_EQ(engine->InitChannelFromType(kMissingType, nullptr, false), nullptr);
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(CatalogueTest, MovedInstallationDropsTheCacheAndScansAgain) {
    Install(kValueFile);
    Start();
    Stop();
    const std::string moved = root.File("moved");
    // The rename carries channel.lst along, and its folder block still names the old place. That
    // mismatch is what the next start has to notice.
    fs::rename(install, moved);
    install = moved;

    Start();
    for (const auto& [name, entry] : Entries(Catalogue())) {
        SCOPED_TRACE(name);
        // Searching backwards from position 0 can match at position 0 alone, so this tests that
        // the path starts with the new folder.
        EXPECT_EQ(entry.file.rfind(moved + "/channels/", 0), 0u);
        EXPECT_TRUE(entry.onDisk);
    }
    Stop();
    EXPECT_EQ(ReadCache(moved + "/channel.lst").directory, moved);
}

TEST_F(CatalogueTest, CacheWithAFileNameFillingItsWholeFieldIsRebuilt) {
    // 260 characters leave no room for the terminator: such a cache could not be read back
    // once written, so it is not trusted at all.
    Install(kValueFile);
    WriteCache(install, kValueType, "Test Value", std::string(260, 'x'));
    Start();
    ChannelListItem* entry = Catalogue()->GetItem(kValueType);
    ASSERT_NE(entry, nullptr);
    // The recorded name was 260 times the letter x, so the real path here can come from the scan
    // but not from the cache.
    EXPECT_EQ(entry->fileName.GetString(), ModulePath(kValueFile));
}

TEST_F(CatalogueTest, CacheDamagedInsideAnEntryIsDroppedAndRebuilt) {
    // A sound entry at an unusual slot, then a damaged one: a cache that is trusted keeps
    // the slot, a dropped one gives the module its slot in scan order.
    Install(kValueFile);
    Install(kOtherFile);
    // Two installed modules and the four that come with the installation fill slots 0 to 5 in a
    // scan, so slot 40 can come from the cache alone.
    constexpr int kRecordedSlot = 40;
    struct Case {
        const char* name;
        std::vector<std::string> omitted; // blocks of the second entry left out
        GUID type;
    };
    const Case cases[] = {
        {"no type block", {"CHTY"}, kValueType},
        {"no file name block", {"CHFN"}, kValueType},
        {"cut off after its type", {"CHFN", "CHDI"}, kValueType},
        {"null type", {}, GUID_NULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The count stays 2 in each case, so the damage lies in the second entry and not in a
        // count that disagrees with a sound list.
        std::vector<CacheBlock> blocks = {IntBlock("CLCC", 2)};
        for (CacheBlock& block :
             EntryBlocks(kRecordedSlot, kOtherType, "Test Other", ModulePath(kOtherFile)))
            blocks.push_back(std::move(block));
        for (CacheBlock& block : EntryBlocks(1, c.type, "Test Value", ModulePath(kValueFile)))
            if (std::find(c.omitted.begin(), c.omitted.end(), block.tag) == c.omitted.end())
                blocks.push_back(std::move(block));
        // The folder block obeys the same list of omissions. With both CHFN and CHDI left out, the
        // file ends right after the type block of the second entry.
        if (std::find(c.omitted.begin(), c.omitted.end(), "CHDI") == c.omitted.end())
            blocks.push_back(DirectoryBlock(install));
        WriteCacheBlocks(install, blocks);

        Start();
        // Matters most for the null type case: its entry is complete in form, and must still not
        // turn into an item.
        EXPECT_EQ(Catalogue()->GetItem(GUID_NULL), nullptr);
        for (const auto& [name, entry] : Entries(Catalogue())) {
            SCOPED_TRACE(name);
            EXPECT_FALSE(name.empty());
            EXPECT_EQ(entry.file.rfind(install + "/channels/", 0), 0u);
        }
        ASSERT_NE(Catalogue()->GetItem(kOtherType), nullptr);
        // Losing slot 40 shows that the sound first entry was dropped together with the damaged
        // one, and that the module came back through the scan.
        EXPECT_NE(Catalogue()->GetItem(kOtherType)->index, kRecordedSlot);
        Stop();
        // What shutdown wrote back is whole again.
        EXPECT_EQ(orvtest::ReadFile(install + "/channel.lst").find("Save Error"),
                  std::string::npos);
    }
}

TEST_F(CatalogueTest, IncompatibleModuleIsReportedOnceAndThenRefusedSilently) {
    const std::vector<std::string> refusal = {
        "Channel not compatible with current version:  Test Old"};
    // Met by the scan: reported and left out.
    Install(kOldFile);
    Start();
    EXPECT_EQ(Catalogue()->GetItem(kOldType), nullptr);
    std::vector<std::string> messages = TakeMessages();
    // Counted rather than compared with the whole list, because the start may report other things
    // too.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), refusal[0]), 1);
    // The scan left no entry for this type, so creation fails without loading the file again or
    // repeating the message.
    EXPECT_EQ(engine->InitChannelFromType(kOldType, nullptr, false), nullptr);
    EXPECT_TRUE(TakeMessages().empty());
    Stop();

    // Recorded in the cache as compatible: refused on first use, then marked not on disk.
    WriteCache(install, kOldType, "Test Old", ModulePath(kOldFile));
    Start();
    TakeMessages();
    ASSERT_NE(Catalogue()->GetItem(kOldType), nullptr);
    EXPECT_EQ(engine->InitChannelFromType(kOldType, nullptr, false), nullptr);
    EXPECT_EQ(TakeMessages(), refusal);
    // The refused load clears the on-disk mark, and that is why the second attempt below fails
    // without a message.
    EXPECT_FALSE(Catalogue()->GetOnDisk(kOldType));
    EXPECT_EQ(engine->InitChannelFromType(kOldType, nullptr, false), nullptr);
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(CatalogueTest, OfTwoFilesOfOneTypeTheFirstFoundKeepsTheEntry) {
    Install(kValueFile);
    Install(kValueTwinFile);
    Start();
    int entries = 0;
    // Walks all slots, since a lookup by type returns a single item and could not reveal a
    // duplicate.
    for (int i = 0; i < Catalogue()->GetItemCount(); ++i)
        if (ChannelListItem* item = Catalogue()->GetItem(i);
            item && item->type.typeGuid == kValueType)
            ++entries;
    EXPECT_EQ(entries, 1);
    EXPECT_STREQ(Catalogue()->GetItem(kValueType)->fileName.GetString(),
                 ModulePath(kValueFile).c_str());
    EXPECT_STREQ(Catalogue()->GetChannelType(kValueType).name, "Test Value");
}

TEST_F(CatalogueTest, AddItemFromFileRefreshesTheEntryInItsSlot) {
    Install(kValueFile);
    Install(kOtherFile);
    Start();
    const int slot = Catalogue()->GetItem(kOtherType)->index;
    const int slots = Catalogue()->GetItemCount();
    // A newer copy of the module, outside the scanned tree.
    std::string newer = root.File("download-" + std::string(kOtherFile));
    fs::copy_file(ModulePath(kOtherFile), newer);
    ChannelListItem* item = Catalogue()->AddItemFromFile(newer.data());
    ASSERT_NE(item, nullptr);
    // The same item object is updated in place: pointer, slot and slot count all stay, and just
    // the file name moves to the newer copy.
    EXPECT_EQ(item, Catalogue()->GetItem(kOtherType));
    EXPECT_EQ(item->index, slot);
    EXPECT_EQ(Catalogue()->GetItemCount(), slots);
    EXPECT_EQ(item->fileName.GetString(), newer);

    TakeMessages();
    std::string notAModule = root.File("notes.dll");
    WriteBytes(notAModule, "plain text");
    // A file that is no module gives null and a message. The checks after the restart show that
    // the refreshed entry came through unharmed.
    EXPECT_EQ(Catalogue()->AddItemFromFile(notAModule.data()), nullptr);
    EXPECT_EQ(
        TakeMessages().back(),
        "ChannelList::AddItemFromFile: Could not get the channeltype from the downloaded channel");
    Stop();

    // The older copy still stands in the scanned tree, so this start also shows that the scan does
    // not take the entry back from the newer file.
    Start();
    ChannelListItem* reloaded = Catalogue()->GetItem(kOtherType);
    ASSERT_NE(reloaded, nullptr);
    EXPECT_EQ(reloaded->index, slot);
    EXPECT_EQ(reloaded->fileName.GetString(), newer);
    EXPECT_NE(std::unique_ptr<Kry_Channel>(engine->InitChannelFromType(kOtherType, nullptr, false)),
              nullptr);
}

TEST_F(CatalogueTest, ModuleWithoutInitDllIsReportedAndStaysLoaded) {
    Install(kNoInitFile);
    Start();
    TakeMessages();
    // Taken after the start, so libraries loaded while starting do not count towards the
    // difference.
    const int before = LoadedLibraries();
    EXPECT_EQ(engine->InitChannelFromType(kNoInitType, nullptr, false), nullptr);
    EXPECT_EQ(TakeMessages(),
              std::vector<std::string>{"Engine::GetDLLInstance: Couldn't find external function "
                                       "InitDLL() in dll:"});
    EXPECT_EQ(LoadedLibraries(), before + 1);
    // RTLD_NOLOAD loads nothing and gives a handle just when the library is already in the
    // process. That handle adds a reference, which the dlclose below gives back.
    void* stillLoaded = dlopen(ModulePath(kNoInitFile).c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(stillLoaded, nullptr);
    if (stillLoaded) dlclose(stillLoaded);
}

TEST_F(CatalogueTest, DefaultChildrenFollowTheirLinkPositions) {
    Install(kValueFile);
    Install(kOtherFile);
    Install(kParentFile);
    Start();
    Kry_ChannelGroup group(engine.get());
    TakeMessages();
    Kry_Channel* parent = engine->InitChannelFromType(kParentType, &group, true);
    ASSERT_NE(parent, nullptr);
    // The third position asks for a type that is not installed.
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Couldn't initialize child"});
    // Initialization ran once although children were created as well; the parent made without
    // children below shows the same count.
    EXPECT_EQ(InitializationsOf(parent), 1);

    Kry_Channel* named = parent->GetChildFromLinkPosition(0, 0);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->GetChannelType().typeGuid, kValueType);
    EXPECT_STREQ(named->GetChannelName(), "first");
    Kry_Channel* other = parent->GetChildFromLinkPosition(1, 0);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->GetChannelType().typeGuid, kOtherType);
    EXPECT_EQ(other->GetChannelName(), nullptr);
    // The child that failed leaves its position empty, without shifting the others or failing the
    // parent.
    EXPECT_EQ(parent->GetChildFromLinkPosition(2, 0), nullptr);
    // Default children join the group that was given for the parent.
    EXPECT_EQ(named->GetChannelGroup(), &group);

    Kry_Channel* bare = engine->InitChannelFromType(kParentType, &group, false);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->GetChildFromLinkPosition(0, 0), nullptr);
    EXPECT_EQ(InitializationsOf(bare), 1);
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(CatalogueTest, ChannelsOfOneTypeShareOneModuleLoad) {
    Install(kValueFile);
    Start();
    const int before = LoadedLibraries();
    std::unique_ptr<Kry_Channel> a(engine->InitChannelFromType(kValueType, nullptr, false));
    std::unique_ptr<Kry_Channel> b(engine->InitChannelFromType(kValueType, nullptr, false));
    ASSERT_TRUE(a && b);
    // Two channels made by type add one load between them, and share its handle.
    EXPECT_EQ(LoadedLibraries(), before + 1);
    EXPECT_EQ(a->dllInstance, b->dllInstance);
    EXPECT_EQ(a->engine, engine.get());

    // Creating straight from the file records every load.
    const std::string file = ModulePath(kValueFile);
    std::unique_ptr<Kry_Channel> c(Ext()->CreateChannelFromDLL(file.c_str(), nullptr, false));
    std::unique_ptr<Kry_Channel> d(Ext()->CreateChannelFromDLL(file.c_str(), nullptr, false));
    ASSERT_TRUE(c && d);
    // Each creation by file name adds a record even for a library already in use: one from the
    // catalogue path and two from here make three.
    EXPECT_EQ(LoadedLibraries(), before + 3);
}

// A host may make channels of its own after an engine has gone; the module
// handle and engine that the last InitDLL call left behind must not reach them.
TEST_F(CatalogueTest, ChannelsMadeAfterTheEngineStoppedNameNoFreedModule) {
    Install(kValueFile);
    Start();
    std::unique_ptr<Kry_Channel> made(engine->InitChannelFromType(kValueType, nullptr, false));
    ASSERT_TRUE(made);
    // The channel must go before Stop(), while the module that holds its code is still loaded.
    made.reset();
    Stop();
    EXPECT_EQ(globalDllInstance, nullptr);
    EXPECT_EQ(globalEngine, nullptr);
    // Built by the host without an engine, so its handle and type have to come out null rather
    // than carry over what the stopped engine used.
    Kry_Channel hostChannel;
    EXPECT_EQ(hostChannel.dllInstance, nullptr);
    EXPECT_TRUE(IsNullGuid(hostChannel.GetChannelType().typeGuid));
}

} // namespace
