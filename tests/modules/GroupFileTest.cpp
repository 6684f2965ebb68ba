// Group files written and read through the real file-loader, file-saver and translator modules,
// with channels of test modules.
#include "ModuleFixture.h"

#include "KryFileLoader.h"
#include "KryFileSaver.h"
#include "Kry_ChannelGroup.h"
#include "TagBlockReader.h"
#include "TagBlockWriter.h"
#include "ZlibLayer.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;
using namespace moduletest;
using namespace testmodules;

namespace {

// Writes tagged items to memory, for files the saver would never write.
class Bytes {
public:
    // The writer works in memory from the start, so items can be chained on directly, even on a
    // temporary object.
    Bytes() { writer_.OpenMemory(); }
    // A tag with neither size nor data, as used for the KRYG and CBTD marks.
    Bytes& Bare(const char* tag) {
        writer_.SaveTag(tag);
        return *this;
    }
    // Writes tag, size and data. The size is taken as given, so text has to count its terminator
    // if the file should hold it.
    Bytes& Block(const char* tag, const void* data, std::uint32_t size) {
        writer_.SaveTag(tag);
        writer_.SaveBlockSize(size);
        writer_.SaveDataToFile(data, size);
        return *this;
    }
    Bytes& Int(const char* tag, std::int32_t value) { return Block(tag, &value, 4); }
    Bytes& Guid(const char* tag, const GUID& guid) {
        // Goes through GuidToBytes, so the file gets the 16 bytes of the stored form rather than a
        // copy of the structure in memory.
        unsigned char bytes[16];
        GuidToBytes(guid, bytes);
        return Block(tag, bytes, 16);
    }
    // A value channel's entry with a base record and no links.
    Bytes& ValueEntry(std::int32_t index, const std::string& label) {
        Int("CHIX", index).Guid("CHID", kValueType).Block("CHNA", "v", 2).Int("CHIT", 0);
        Int("CHLC", 0).Int("TVAL", 5);
        // The terminator is counted: a label of 100 characters makes a block of 101 bytes, which
        // the damaged file test uses to overfill the field.
        return Block("TLBL", label.c_str(), static_cast<std::uint32_t>(label.size() + 1));
    }
    // Closes the writer before reading its buffer, so this is the last call on the object. The
    // length is passed along because the bytes contain zeros.
    std::string Take() {
        EXPECT_TRUE(writer_.Close());
        return std::string(writer_.GetBuffer(), writer_.GetBufferSize());
    }

private:
    TagBlockWriter writer_;
};

// These texts are compared word for word and in order with what the loader reports, so a change of
// wording there has to be made here too.
const char* const kNotAGroup =
    "The selected file is not a channel group. Most channel group files have the \".cgr\" "
    "extension. It could also be that the file is corrupt.";
const char* const kBackwardCompatible =
    "Orvane is backward compatible, this means that it can't load files that have been created "
    "with newer versions of Orvane.";
const char* const kNotInstalled =
    "A channel (component) is used in this channel group that is not installed in your version. "
    "It could be created in a newer version of Orvane or with a different set of components "
    "installed. Please contact the creator of the channel group and ask him about his Orvane "
    "version.";

class GroupFileTest : public ModuleTest {
protected:
    // Both modules have to be in place before the start, whose scan makes their types known to the
    // engine.
    void SetUp() override {
        Install(kValueFile);
        Install(kOtherFile);
        Start();
    }

    // Channels take slots in the order they are added, which BuildSample relies on. The name stays
    // unset when none is given, a case of its own in the saved file.
    Kry_Channel* Add(Kry_ChannelGroup& group, const GUID& type, std::int32_t value,
                     const char* name = nullptr) {
        Kry_Channel* channel = engine->InitChannelFromType(type, &group, false);
        EXPECT_NE(channel, nullptr);
        if (!channel) return nullptr;
        *ValueOf(channel) = value;
        if (name) channel->SetChannelName(name);
        return channel;
    }

    // Slots: 0 value "root" with list children 2 and 3 (ahead of it), 1 empty, 2 other whose
    // single position holds 3, 3 value without a name, 4 value whose child is 0 (behind it).
    void BuildSample(Kry_ChannelGroup& group) {
        Kry_Channel* top = Add(group, kValueType, 11, "root");
        SetLabel(top, "alpha");
        // Made to occupy slot 1 and removed once the later channels have theirs, so the group
        // keeps a hole between slots 0 and 2.
        Kry_Channel* gone = Add(group, kValueType, 0);
        Kry_Channel* other = Add(group, kOtherType, 22, "other");
        Kry_Channel* plain = Add(group, kValueType, 33);
        Kry_Channel* last = Add(group, kValueType, 44, "last");
        group.RemoveChannel(gone);
        // Index -1 appends, so this child gets place 0 of the list and the next one place 1. Their
        // slots, 2 and 3, come later in the file than their parent.
        top->SetChild(other, -1, 0);
        top->SetChild(plain, -1, 0);
        // The same channel is now a child of two parents, so loading has to link one object twice
        // rather than make a second.
        other->SetChild(plain, -1, 1);
        // The opposite direction: slot 0 has already been read when slot 4 names it as a child.
        last->SetChild(top, -1, 0);
        group.SetPoolName("Sample");
    }

    std::string SaveToMemory(Kry_ChannelGroup& group) {
        KryFileSaver saver(engine.get());
        saver.OpenMemory();
        EXPECT_TRUE(group.SaveChannelGroup(saver));
        // Copied out with its length, since the buffer belongs to the saver and the data holds
        // zero bytes.
        return std::string(saver.GetBuffer(), saver.GetBufferSize());
    }

    std::string SampleBytes() {
        Kry_ChannelGroup group(engine.get());
        BuildSample(group);
        return SaveToMemory(group);
    }

    // Takes the bytes by value: the loader gets a writable buffer of its own, and the caller's
    // string stays as it was for later comparisons.
    bool Load(Kry_ChannelGroup& group, std::string bytes, bool takePoolName = true) {
        return group.LoadChannelGroupFromBuffer("memory.cgr", static_cast<int>(bytes.size()),
                                                bytes.data(), takePoolName);
    }
};

// Covers the full round trip. The checks on single channels tell where a fault lies, and the byte
// comparison at the end catches whatever they do not name.
TEST_F(GroupFileTest, SavedGroupLoadsBackWithSlotsLinksAndRecordsAndSavesTheSameBytes) {
    Kry_ChannelGroup original(engine.get());
    BuildSample(original);
    const std::string path = root.File("sample.cgr");
    ASSERT_TRUE(original.SaveChannelGroup(path.c_str()));
    const std::string saved = ReadBytes(path);

    Kry_ChannelGroup loaded(engine.get());
    ASSERT_TRUE(loaded.LoadChannelGroupFromFile(path.c_str(), true));
    EXPECT_TRUE(TakeMessages().empty());
    // The count is of slots, not channels: four channels and the hole at slot 1 make five.
    ASSERT_EQ(loaded.GetChannelCount(), 5);
    EXPECT_EQ(loaded.GetChannel(1), nullptr);
    Kry_Channel* top = loaded.GetChannel(0);
    Kry_Channel* other = loaded.GetChannel(2);
    Kry_Channel* plain = loaded.GetChannel(3);
    Kry_Channel* last = loaded.GetChannel(4);
    ASSERT_TRUE(top && other && plain && last);
    EXPECT_EQ(other->GetChannelType().typeGuid, kOtherType);
    EXPECT_STREQ(top->GetChannelName(), "root");
    // A channel saved without a name comes back named with a single space. The saved bytes still
    // agree below, so both states are written alike.
    EXPECT_STREQ(plain->GetChannelName(), " ");
    EXPECT_EQ(*ValueOf(top), 11);
    EXPECT_EQ(*ValueOf(other), 22);
    EXPECT_EQ(LabelOf(top), "alpha");
    // Children stored ahead of their parent are linked when they are read.
    EXPECT_EQ(top->GetChildFromLinkPosition(0, 0), other);
    EXPECT_EQ(top->GetChildFromLinkPosition(0, 1), plain);
    EXPECT_EQ(other->GetChildFromLinkPosition(1, 0), plain);
    EXPECT_EQ(last->GetChildFromLinkPosition(0, 0), top);
    EXPECT_STREQ(loaded.GetPoolName(), "Sample");

    const std::string again = root.File("again.cgr");
    ASSERT_TRUE(loaded.SaveChannelGroup(again.c_str()));
    EXPECT_EQ(ReadBytes(again), saved);
    // Saving to memory must give the same bytes as saving to a file, which lets the other tests
    // work without files.
    EXPECT_EQ(SaveToMemory(loaded), saved);
}

TEST_F(GroupFileTest, AChildAtAFarListSlotLoadsBackInPlace) {
    // The empty entries before the slot are saved, and read back in one step.
    constexpr int kFarSlot = 1 << 9;
    Kry_ChannelGroup group(engine.get());
    Kry_Channel* top = Add(group, kValueType, 1, "root");
    Kry_Channel* far = Add(group, kValueType, 2, "far");
    ASSERT_GE(top->SetChild(far, kFarSlot, 0), 0);
    const std::string bytes = SaveToMemory(group);

    Kry_ChannelGroup loaded(engine.get());
    ASSERT_TRUE(Load(loaded, bytes));
    Kry_Channel* root = loaded.GetChannel(0);
    ASSERT_NE(root, nullptr);
    // The child sits in slot 1 of the group but at place 512 of the list; the two numbers are
    // independent.
    EXPECT_EQ(root->GetChildFromLinkPosition(0, kFarSlot), loaded.GetChannel(1));
    EXPECT_EQ(root->GetChildFromLinkPosition(0, kFarSlot - 1), nullptr);
    EXPECT_EQ(SaveToMemory(loaded), bytes);
}

TEST_F(GroupFileTest, UnknownBlocksInARecordAreSkipped) {
    const std::string saved = SampleBytes();
    TagBlockReader reader;
    reader.SetBuffer(saved.data(), saved.size(), false);
    // The first search stops at the entry of slot 0, and the second goes on from there to the next
    // entry.
    ASSERT_TRUE(reader.GotoTag("CHIX") && reader.GotoTag("CHIX"));
    // The reader now stands behind the tag and the size, four bytes each, so the entry itself
    // begins 8 bytes earlier.
    const std::size_t secondEntry = reader.GetPosition() - 8;
    // What a newer version of the value channel might add behind its own blocks.
    const std::string unknown = Bytes().Block("ZNEW", "future", 7).Bare("ZBAR").Take();
    std::string patched = saved;
    // Inserting in front of the second entry puts the blocks at the end of the first channel's
    // record. One has a size and data and the other is a bare tag, so both forms have to be
    // skipped.
    patched.insert(secondEntry, unknown);

    Kry_ChannelGroup loaded(engine.get());
    ASSERT_TRUE(Load(loaded, patched));
    EXPECT_EQ(*ValueOf(loaded.GetChannel(0)), 11);
    EXPECT_EQ(loaded.GetChannel(0)->GetChildFromLinkPosition(0, 0), loaded.GetChannel(2));
    // The result equals the unpatched file, so unknown blocks are passed over and not carried into
    // the next save.
    EXPECT_EQ(SaveToMemory(loaded), saved);
}

TEST_F(GroupFileTest, TakingThePoolNameMakesANewInstanceOfThePool) {
    // Instances 0 and 1 of the pool are taken here, so a group that adopts the name must become
    // number 2.
    ASSERT_NE(engine->CreateNewGroup("Sample", true, 0), nullptr);
    ASSERT_NE(engine->CreateNewGroup("Sample", true, 1), nullptr);
    const std::string saved = SampleBytes();

    Kry_ChannelGroup taken(engine.get());
    ASSERT_TRUE(Load(taken, saved, true));
    EXPECT_STREQ(taken.GetPoolName(), "Sample");
    EXPECT_EQ(taken.GetPoolNr(), 2);

    Kry_ChannelGroup kept(engine.get());
    kept.SetPoolName("Mine");
    kept.SetPoolNr(7);
    // Without taking the name, neither the pool name nor the number of the receiving group may
    // change.
    ASSERT_TRUE(Load(kept, saved, false));
    EXPECT_STREQ(kept.GetPoolName(), "Mine");
    EXPECT_EQ(kept.GetPoolNr(), 7);
}

TEST_F(GroupFileTest, ALaterEntryForTheSameSlotReplacesTheChannelAndItsPendingLinks) {
    // The first channel 0 waits for channel 2 as its child; the second channel 0 replaces it
    // before channel 2 is read.
    const std::string bytes = Bytes()
                                  .Bare("KRYG")
                                  .Int("CHCO", 3)
                                  .Int("CHIX", 0)
                                  .Guid("CHID", kValueType)
                                  .Block("CHNA", "a", 2)
                                  .Int("CHLC", 1)
                                  .Int("CHLI", 2)
                                  .Int("CHUL", 0)
                                  .ValueEntry(0, "second")
                                  .ValueEntry(2, "child")
                                  .Take();
    Kry_ChannelGroup group(engine.get());
    ASSERT_TRUE(Load(group, bytes));
    ASSERT_NE(group.GetChannel(0), nullptr);
    EXPECT_EQ(LabelOf(group.GetChannel(0)), "second");
    // Had the link of the first channel 0 stayed pending, reading channel 2 would have attached it
    // to the replacement, or reached for a channel that no longer exists.
    EXPECT_EQ(group.GetChannel(0)->GetChildFromLinkPosition(0, 0), nullptr);
    EXPECT_EQ(LabelOf(group.GetChannel(2)), "child");

    // An empty slot entry for a slot an earlier entry filled empties it.
    const std::string emptied =
        Bytes().Bare("KRYG").Int("CHCO", 2).ValueEntry(1, "gone").Int("CHIX", -1).Take();
    // Loads into the group that was just filled. The file's first entry fills slot 1; its second
    // entry, which stands for slot 1 by its order, carries index -1 and clears it again.
    ASSERT_TRUE(Load(group, emptied));
    EXPECT_EQ(group.GetChannel(1), nullptr);
}

// The messages are the complete list in the order reported, so an extra or missing one fails the
// case as well.
struct FailingLoad {
    const char* name;
    std::string bytes;
    std::vector<std::string> messages;
};

TEST_F(GroupFileTest, DamagedOrForeignFilesFailWithTheirMessages) {
    // Four bytes of tag, four of size and five of data make 13 bytes, the size that the second
    // message has to end with.
    const std::string foreign = Bytes().Block("ABCD", "text", 5).Take();
    // Each file goes wrong one step later than the one before: no group mark, no count, an unknown
    // type, a record that does not fit, and a count of 2 with one entry behind it.
    const std::vector<FailingLoad> cases = {
        {"not a group",
         foreign,
         {kNotAGroup,
          "Failed loading channel group, buffersize:  " + std::to_string(foreign.size())}},
        {"no item count",
         Bytes().Bare("KRYG").Bare("CBTD").Take(),
         {"Kry_ChannelGroup::LoadChannelGroup: No itemcount"}},
        {"type not installed",
         Bytes().Bare("KRYG").Int("CHCO", 1).Int("CHIX", 0).Guid("CHID", kMissingType).Take(),
         {kBackwardCompatible, kNotInstalled,
          "Kry_ChannelGroup::LoadChannelGroup: Couldn't find channel DLL!",
          "7E570001-0001-4000-8000-000000000099"}},
        {"record block larger than its field",
         Bytes().Bare("KRYG").Int("CHCO", 1).ValueEntry(0, std::string(100, 'x')).Take(),
         {kBackwardCompatible, kNotInstalled,
          "Kry_ChannelGroup::LoadChannelGroup: Couldn't load channel",
          "7E570001-0001-4000-8000-000000000001"}},
        {"entry missing",
         Bytes().Bare("KRYG").Int("CHCO", 2).ValueEntry(0, "one").Bare("CBTD").Take(),
         {kNotAGroup, "Kry_ChannelGroup::LoadChannelGroup: Couldn't find channel index header",
          "7E570001-0001-4000-8000-000000000001", "Loader file :  memory.cgr"}},
    };
    for (const FailingLoad& c : cases) {
        SCOPED_TRACE(c.name);
        TakeMessages();
        // A new group for each case, so that nothing from an earlier failed load can affect the
        // next.
        Kry_ChannelGroup group(engine.get());
        EXPECT_FALSE(Load(group, c.bytes));
        EXPECT_EQ(TakeMessages(), c.messages);
    }
}

// A zlib layer put together by hand, for layers the packer would never make.
std::string Layer(const GUID& translator, std::uint32_t declared, const std::string& stream,
                  const std::string& after = "") {
    // A layer is the MRKF tag followed by three sized fields: the translator's GUID, the declared
    // unpacked size and the packed stream. The last two have no tag of their own, so their order
    // is what identifies them.
    unsigned char guid[16];
    GuidToBytes(translator, guid);
    TagBlockWriter writer;
    writer.OpenMemory();
    writer.SaveTag("MRKF");
    writer.SaveBlockSize(16);
    writer.SaveDataToFile(guid, 16);
    writer.SaveBlockSize(4);
    writer.SaveDataToFile(&declared, 4);
    writer.SaveBlockSize(static_cast<std::uint32_t>(stream.size()));
    writer.SaveDataToFile(stream.data(), stream.size());
    EXPECT_TRUE(writer.Close());
    // The extra bytes go behind the finished layer and are not counted in any of its sizes.
    return std::string(writer.GetBuffer(), writer.GetBufferSize()) + after;
}

std::string Deflate(const std::string& data) {
    // compressBound gives the largest size the packed data can have. compress then replaces it
    // with the real size, and the string is cut down to that.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size,
             reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()));
    packed.resize(size);
    return packed;
}

TEST_F(GroupFileTest, CompressedGroupLoadsThroughTheTranslatorLayerByLayer) {
    const std::string saved = SampleBytes();
    std::vector<unsigned char> once, twice;
    std::string error;
    ASSERT_TRUE(zliblayer::Wrap(saved.data(), saved.size(), &once, &error)) << error;
    // Packs the packed bytes again, so the loader has to find a second layer under the first
    // before it reaches the group.
    ASSERT_TRUE(zliblayer::Wrap(once.data(), once.size(), &twice, &error)) << error;
    EXPECT_LT(once.size(), saved.size());

    for (const auto* wrapped : {&once, &twice}) {
        const std::string path = root.File("packed.cgr");
        WriteBytes(path, std::string(wrapped->begin(), wrapped->end()));
        Kry_ChannelGroup loaded(engine.get());
        ASSERT_TRUE(loaded.LoadChannelGroupFromFile(path.c_str(), true));
        EXPECT_TRUE(TakeMessages().empty());
        // Slot 4 is the last one stored, so its value shows that the data was unpacked through to
        // the end.
        EXPECT_EQ(*ValueOf(loaded.GetChannel(4)), 44);
        EXPECT_EQ(SaveToMemory(loaded), saved);
    }
}

struct DamagedLayer {
    const char* name;
    std::string bytes;
    std::string translatorMessage; // empty: the translator is never asked
};

TEST_F(GroupFileTest, DamagedCompressedLayersAreRefused) {
    const std::string saved = SampleBytes();
    const std::string stream = Deflate(saved);
    // The true unpacked size. The cases declare this, one more or one less, so both directions of
    // a wrong size are covered by a single byte.
    const auto size = static_cast<std::uint32_t>(saved.size());
    // 300u << 20 is 314572800 bytes, above the limit of 268435456. Cutting 6 bytes takes the
    // 4-byte checksum that closes a zlib stream and the last 2 bytes of packed data, so the end
    // marker is damaged too.
    const std::vector<DamagedLayer> cases = {
        {"size over the limit", Layer(zliblayer::kTranslatorGuid, 300u << 20, stream),
         "Zlib translator: the unpacked size is over the limit of 256 MiB: 314572800"},
        {"size larger than the stream's", Layer(zliblayer::kTranslatorGuid, size + 1, stream),
         "Zlib translator: stream unpacks to " + std::to_string(size) +
             " bytes instead of the declared " + std::to_string(size + 1)},
        {"size smaller than the stream's", Layer(zliblayer::kTranslatorGuid, size - 1, stream),
         "Zlib translator: stream unpacks to more than the declared " + std::to_string(size - 1) +
             " bytes"},
        {"stream cut short",
         Layer(zliblayer::kTranslatorGuid, size, stream.substr(0, stream.size() - 6)),
         "Zlib translator: stream ends before its end marker"},
        {"bytes after the stream", Layer(zliblayer::kTranslatorGuid, size, stream + "junk"),
         "Zlib translator: 4 bytes follow the end of the stream"},
        {"items after the layer",
         Layer(zliblayer::kTranslatorGuid, size, stream, Bytes().Bare("KRYG").Take()),
         "Zlib translator: the packed stream does not end where the file ends"},
        {"not a zlib stream", Layer(zliblayer::kTranslatorGuid, size, std::string(40, 'z')),
         "Zlib translator: stream is damaged"},
        {"translator not installed", Layer(kMissingType, size, stream), ""},
    };
    for (const DamagedLayer& c : cases) {
        SCOPED_TRACE(c.name);
        TakeMessages();
        Kry_ChannelGroup group(engine.get());
        EXPECT_FALSE(Load(group, c.bytes));
        std::vector<std::string> messages = TakeMessages();
        // Stops the test here if nothing was reported, because front() below needs at least one
        // message.
        ASSERT_FALSE(messages.empty());
        // A layer that is not removed leaves no group to read behind it.
        if (c.translatorMessage.empty()) {
            EXPECT_NE(std::find(messages.begin(), messages.end(), kNotAGroup), messages.end());
        } else {
            // Just the first message is compared: the translator reports the cause before the
            // loader adds its own messages about the failed load.
            EXPECT_EQ(messages.front(), c.translatorMessage);
        }
    }
}

// Drops the root rights of the test process for its life, so that file permissions count. The
// real user changes too, since access() asks about that one; root stays the saved user, so the
// rights come back.
class Unprivileged {
public:
    Unprivileged() {
        // Does nothing when the test is not run as root, since permissions already apply then.
        // Passing 0 as the saved user is what allows the destructor to return to root.
        if (geteuid() == 0) dropped_ = setresuid(65534, 65534, 0) == 0;
    }
    ~Unprivileged() {
        // Restores just what the constructor changed. If this failed, later tests in the process
        // would run without their rights, so it is reported as a failure.
        if (dropped_) {
            EXPECT_EQ(setresuid(0, 0, 0), 0);
        }
    }

    // Whether file permissions now apply to the test.
    bool Applies() const { return geteuid() != 0; }

private:
    bool dropped_ = false;
};

TEST_F(GroupFileTest, GroupFromAReadOnlyFileWarnsWhenSaved) {
    const std::string folder = root.File("shared");
    fs::create_directories(folder);
    const std::string path = folder + "/locked.cgr";
    WriteBytes(path, SampleBytes());
    // The unprivileged user must be able to pass through both folders to reach the file. The modes
    // are set before the rights are dropped, while the owner can still change them.
    chmod(root.Path().c_str(), 0755);
    chmod(folder.c_str(), 0755);
    chmod(path.c_str(), 0444);

    // Declared outside the inner block, so the group outlives the unprivileged part and is
    // destroyed with the rights restored.
    Kry_ChannelGroup group(engine.get());
    {
        Unprivileged user;
        // Skipping returns from the test, and the destructor of user still runs on the way out.
        if (!user.Applies()) GTEST_SKIP() << "root rights could not be dropped";
        ASSERT_TRUE(group.LoadChannelGroupFromFile(path.c_str(), true));
        EXPECT_TRUE(group.GetReadOnly());
        TakeMessages();
        // Saving is attempted in spite of the read-only mark and fails on the file itself. That is
        // why two messages follow: the warning first, then the error.
        EXPECT_FALSE(group.SaveChannelGroup(path.c_str()));
    }
    const std::vector<std::string> expected = {
        "This channel group was loaded as a read-only file. The program will try to save it, "
        "but this might fail:  " +
            path,
        "Couldn't create channel group file:  " + path};
    EXPECT_EQ(TakeMessages(), expected);
}

TEST_F(GroupFileTest, EngineLoadsGroupFilesIntoPools) {
    const std::string path = root.File("pooled.cgr");
    WriteBytes(path, SampleBytes());

    // Without a pool name, the group takes the one stored in the file, as the first instance of
    // that pool.
    Kry_ChannelGroup* own = engine->LoadChannelGroup(path.c_str(), nullptr);
    ASSERT_NE(own, nullptr);
    EXPECT_STREQ(own->GetPoolName(), "Sample");
    EXPECT_EQ(own->GetPoolNr(), 0);
    // A loaded group can also be looked up by the path of its file together with its instance
    // number.
    EXPECT_EQ(engine->GetChannelGroup(path.c_str(), 0), own);
    EXPECT_EQ(*ValueOf(own->GetChannel(2)), 22);

    Kry_ChannelGroup* named = engine->LoadChannelGroup(path.c_str(), "Named");
    ASSERT_NE(named, nullptr);
    EXPECT_STREQ(named->GetPoolName(), "Named");
    EXPECT_EQ(named->GetPoolNr(), 0);

    // The file's own pool holds an instance already.
    TakeMessages();
    // Unlike a group that loads a file itself and becomes the next instance, the engine refuses a
    // pool name that is already in use.
    EXPECT_EQ(engine->LoadChannelGroup(path.c_str(), nullptr), nullptr);
    EXPECT_EQ(TakeMessages(), (std::vector<std::string>{
                                  "Engine::LoadChannelGroup Pool name already exists",
                                  "Arrays can only be made trough CreateGroup (Array_LoadGroup)"}));

    const std::string broken = root.File("broken.cgr");
    WriteBytes(broken, "not a group at all");
    EXPECT_EQ(engine->LoadChannelGroup(broken.c_str(), "Other"), nullptr);
    EXPECT_EQ(TakeMessages().back(), "Engine::LoadChannelGroup: Error loading channel group");
    int groups = 0;
    for (int i = 0; i < engine->GetChannelGroupCount(); ++i)
        if (engine->GetChannelGroup(i)) ++groups;
    // The two successful loads are the groups that remain. The refused and the broken one leave
    // nothing behind, and empty slots are passed over in the count.
    EXPECT_EQ(groups, 2);
}

} // namespace
