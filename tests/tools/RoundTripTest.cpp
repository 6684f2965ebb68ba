// Files made by the engine's own saver survive dump and build byte for byte, and files made by
// the tools are what the engine reads.
#include "BlockTable.h"
#include "ToolsFixture.h"
#include "ZlibLayer.h"

#include "Ixo_FileLoaderChannel.h"
#include "Ixo_FileSaverChannel.h"
#include "PublicCallInfo.h"

#include <set>

using namespace orvtools;
using namespace toolstest;

namespace {

const GUID kDirectoryType = {
    0x41041BCD, 0x4A0A, 0x4FB9, {0x95, 0xFB, 0x3E, 0x22, 0x8B, 0x4B, 0x22, 0x23}};

// SaveSampleGroup is shared by the plain round trip and the zlib test. The first looks channels up
// by number, so the order of the Add calls there is part of what it expects.
class RoundTripTest : public EngineFixture {
protected:
    // A group with every part of the base record: empty slots, a public channel, a public
    // call with its record, a parameter channel, links of each kind, parameters.
    std::string SaveSampleGroup() {
        // Channels are numbered in the order they are added: root 0, call 1, parameter 2, spare 3,
        // value 4.
        Kry_ChannelGroup group(&engine);
        Kry_Channel* root = Add(&group, kFileLoaderChannelGuid);
        Kry_Channel* call = Add(&group, kFileSaverChannelGuid);
        Kry_Channel* parameter = Add(&group, kDirectoryType);
        Kry_Channel* spare = Add(&group, kFileLoaderChannelGuid);
        Kry_Channel* value = Add(&group, kFileSaverChannelGuid);
        // Removed only after value has been added, so the hole lies in the middle: entry 3 is
        // dumped as null, value stays at 4 and the list keeps five entries.
        group.RemoveChannel(spare->GetChannelIDIndexNr()); // leaves an empty slot

        root->SetChannelName("Root");
        root->SetChannelInterfaceType(IXO_PUBLIC);
        // The two child positions have to exist before they get their types and children. Position
        // 0 takes a list, position 1 a single child.
        root->SetChildCreationCount(2);
        root->SetChildCreateType(orvtest::ListPosition(), 0);
        root->SetChildCreateType(orvtest::SinglePosition(1), 1);
        // The last argument is the child position and the middle one the place within it. Value is
        // the first child in position 0, so asking for place 2 for parameter leaves place 1 empty
        // between them.
        root->SetChild(value, -1, 0);
        root->SetChild(parameter, 2, 0); // a padded empty entry before it
        root->SetChild(call, 0, 1);

        call->SetChannelName("Speed call");
        call->SetChannelInterfaceType(IXO_PUBLICCALL);
        PublicCallInfo info;
        info.SetChannelName("Speed");
        info.SetPoolName("Vehicles");
        info.SetFileName("vehicles.cgr");
        info.poolNr = 2;
        // No autoload of either kind: saving would otherwise look for the target group.
        info.autoLoad = false;
        channelInternal.SetPublicCallInfo(call, info);

        parameter->SetChannelInterfaceType(IXO_PARAMETER);
        value->SetChannelName("Wert \xc3\xa4"); // UTF-8 survives as text

        ParameterInterfaceInfo first;
        first.SetName("Speed");
        first.type = kFileLoaderChannelGuid;
        group.SetParameterInfo(first, 0);
        // Filling slot 2 directly makes the group grow past slot 1, which the dump then shows as
        // "NoInterface" with type "null".
        group.SetParameterInfo(ParameterInterfaceInfo(), 2); // slot 1 stays empty
        group.SetPoolName("Main");
        group.SetStartChannel(root->GetChannelIDIndexNr());
        const std::string path = install.File("sample.cgr");
        // ASSERT macros work only in functions that return void, so a failed save is recorded here
        // and the caller carries on with the path.
        EXPECT_TRUE(group.SaveChannelGroup(path.c_str()));
        return path;
    }
};

TEST_F(RoundTripTest, EngineSavedGroupRoundTripsAndDecodes) {
    const json dump = ExpectRoundTrip(ReadBytes(SaveSampleGroup()));
    // The round trip alone proves too little: parts that cannot be decoded are kept as raw items
    // and also rebuild to the same bytes. This check shows that the group was really decoded.
    ASSERT_FALSE(dump.contains("items")) << dump.dump(2);
    EXPECT_EQ(dump["poolName"], "Main");
    const json& channels = dump["channels"];
    ASSERT_EQ(channels.size(), 5u);
    EXPECT_TRUE(channels[3].is_null());
    EXPECT_EQ(channels[0]["interface"], "public");
    EXPECT_EQ(channels[1]["publicCall"]["channelName"], "Speed");
    EXPECT_EQ(channels[1]["publicCall"]["poolNr"], 2);
    EXPECT_EQ(channels[1]["publicCall"]["autoLoad"], false);
    EXPECT_EQ(channels[2]["interface"], "parameter");
    EXPECT_TRUE(channels[2].contains("parameterIndex"));
    EXPECT_EQ(channels[4]["name"], "Wert \xc3\xa4");
    EXPECT_EQ(dump["parameters"][1]["name"], "NoInterface");
    EXPECT_EQ(dump["parameters"][1]["type"], "null"); // the null GUID, by its short name
    // Every link kind appears: with a child, empty (position only), and the fixed entries.
    bool child = false, empty = false;
    // Only the root has children set. The flags gather over all its links, so the order in which
    // the link kinds appear does not matter.
    for (const json& link : channels[0]["links"]) {
        child = child || (!link["child"].is_null() && link.contains("slot"));
        empty = empty || (link["child"].is_null() && link.contains("position"));
    }
    EXPECT_TRUE(child && empty) << channels[0]["links"].dump();
}

// This goes the other way round from the test above: the tools write, the engine loads and saves
// again. Equal bytes mean that whatever the JSON leaves out, such as most fields of publicCall, is
// filled in by the builder just as the engine writes it.
TEST_F(RoundTripTest, BuiltGroupLoadsIntoTheEngineAndSavesTheSameBytes) {
    // Each index equals the channel's place in the array, counting the leading null, so
    // startChannel 1 is "Entry". autoLoad is false for the same reason as in SaveSampleGroup.
    const json authored = json::parse(R"({
      "kind": "group", "poolName": "Menu", "groupGuid": "01234567-89AB-CDEF-0123-456789ABCDEF",
      "startChannel": 1,
      "parameters": [{"name": "Choice", "type": "fileloader"}],
      "channels": [
        null,
        {"index": 1, "type": "fileloader", "ignoreTreeCount": false, "name": "Entry",
         "interface": "public", "links": []},
        {"index": 2, "type": "filesaver", "ignoreTreeCount": true, "name": "Caller",
         "interface": "publiccall",
         "publicCall": {"channelName": "Entry", "poolName": "Menu", "fileName": "menu.cgr",
                        "autoLoad": false},
         "treeCountMode": 2, "links": []},
        {"index": 3, "type": "directory", "ignoreTreeCount": false, "name": "Argument",
         "interface": "parameter", "parameterIndex": 0, "links": []}
      ]})");
    const Bytes built = BuildFile(authored, BuildContext{});
    WriteFileAtomically(install.File("menu.cgr"), built);

    Kry_ChannelGroup group(&engine);
    ASSERT_TRUE(group.LoadChannelGroupFromFile(install.File("menu.cgr").c_str(), true));
    EXPECT_STREQ(group.GetPoolName(), "Menu");
    // Must stop the test on null, since the next line hands the channel to the engine.
    ASSERT_NE(group.GetChannel(2), nullptr);
    EXPECT_STREQ(channelInternal.GetPublicCallInfo(group.GetChannel(2)).channelName, "Entry");
    ASSERT_TRUE(group.SaveChannelGroup(install.File("again.cgr").c_str()));
    EXPECT_TRUE(ReadBytes(install.File("again.cgr")) == built);
}

TEST_F(RoundTripTest, CatalogueWrittenByTheEngineRoundTrips) {
    // The engine is shut down before its catalogue is read, and released tells TearDown not to
    // release it a second time.
    ext->Release();
    released = true;
    const json dump = ExpectRoundTrip(ReadBytes(install.File("channel.lst")));
    ASSERT_FALSE(dump.contains("items"));
    EXPECT_EQ(dump["installDir"], install.Path());
    // The catalogue's order and length depend on which modules are staged, so the test only looks
    // for one entry that is known to be there.
    bool loader = false;
    for (const json& entry : dump["entries"])
        loader = loader || entry["type"]["type"] == GuidToString(kFileLoaderChannelGuid);
    EXPECT_TRUE(loader);
}

// The builder's checksums are the loader's: a module entry naming the installed module file
// passes the project loader's check, and a different number does not.
TEST_F(RoundTripTest, ProjectChecksumsMatchTheEngineLoader) {
    // The project below names this file as its start group, so it has to exist before the first
    // load.
    WriteFileAtomically(install.File("start.cgr"), BuildFile(json::parse(R"({"kind": "group",
                            "groupGuid": "11112222-3333-4444-5555-666677778888",
                            "channels": []})"),
                                                             BuildContext{}));
    // Builds a project with the given checksum, loads it and returns the loader's result: 0 when
    // it is accepted, 2 when the module check fails. A string is the path of a file to compute the
    // checksum from, a number is used as it is.
    auto project = [&](const json& checksum) {
        json document = json::parse(R"({"kind": "project", "editorVersion": 3,
            "startGroup": "start.cgr", "engineVersion": 100005,
            "modules": [null, {"type": "fileloader", "version": [1, 43, 1]}],
            "libraries": [null]})");
        document["modules"][1]["checksum"] = checksum;
        BuildContext context;
        // Relative paths in the project, such as channels/fileloader.dll, are looked up from here.
        context.baseDir = install.Path();
        const Bytes bytes = BuildFile(document, context);
        // The rebuild inside uses an empty context, so it passes only if the dump holds the
        // computed checksum and not a path that needs baseDir.
        ExpectRoundTrip(bytes);
        WriteFileAtomically(install.File("game.orv"), bytes);
        return ext->InitializeORVFile(install.File("game.orv").c_str());
    };
    EXPECT_EQ(project("channels/fileloader.dll"), 0);
    std::uint32_t crc = 0;
    std::string error;
    ASSERT_TRUE(FileChecksum(install.File("channels/fileloader.dll"), &crc, &error));
    EXPECT_EQ(project(crc), 0);
    // Flipping the lowest bit guarantees a different number, whatever the module's checksum is.
    EXPECT_EQ(project(crc ^ 1u), 2); // damaged, and the project carries no copy
}

TEST_F(RoundTripTest, ProjectWithCarriedCopiesRoundTripsAndShowsThem) {
    // Has to be written before BuildFile runs, which reads it for the module's copy and for the
    // library's checksum.
    WriteFileAtomically(install.File("lib.bin"), Bytes{1, 2, 3, 4, 5});
    BuildContext context;
    context.baseDir = install.Path();
    const Bytes bytes = BuildFile(json::parse(R"({"kind": "project", "keepRunning": true,
        "modules": [{"type": "filesaver", "version": [1, 43, 1], "checksum": 7,
                     "copy": {"name": "saver.dll", "file": "lib.bin"}}],
        "libraries": [{"file": "lib.bin", "checksum": "lib.bin",
                       "copy": {"name": "lib.bin", "base64": "AQIDBAU="}}]})"),
                                  context);
    const json dump = ExpectRoundTrip(bytes);
    EXPECT_EQ(dump["keepRunning"], true);
    // The copy was given as a file but comes back as base64, because the project carries the bytes
    // and not the path. AQIDBAU= is 01 02 03 04 05, the content of lib.bin.
    EXPECT_EQ(dump["modules"][0]["copy"],
              json::parse(R"({"name": "saver.dll", "base64": "AQIDBAU="})"));
    EXPECT_EQ(dump["libraries"][0]["checksum"], 1191942644u); // CRC-32 of 01..05
}

TEST_F(RoundTripTest, ZlibLayerIsUnpackedAndPackedAgain) {
    const Bytes group = ReadBytes(SaveSampleGroup());
    std::vector<unsigned char> wrapped;
    std::string error;
    ASSERT_TRUE(zliblayer::Wrap(group.data(), group.size(), &wrapped, &error)) << error;
    // Equal bytes here mean that the builder's compression gives exactly the stream Wrap made, not
    // merely one that unpacks to the same group.
    const json dump = ExpectRoundTrip(Bytes(wrapped.begin(), wrapped.end()));
    EXPECT_EQ(dump["layers"], json::array({"zlib"}));
    EXPECT_EQ(dump["poolName"], "Main");

    // A layer of a translator the tools do not know is kept whole.
    Bytes foreign = Bytes(wrapped.begin(), wrapped.end());
    // XOR with 0xFF changes the byte whatever its value, so the GUID no longer matches the known
    // translator.
    foreign[20] ^= 0xFF; // inside the translator GUID
    EXPECT_EQ(ExpectRoundTrip(foreign)["kind"], "translated");
}

TEST(BlockTableTest, KnownBlocksDecodeAndOtherFormsStayBytes) {
    // Registered before the build and the dump, since both need the layout: the build to turn
    // value and count into bytes, the dump to turn them back. The record is eight bytes, a float
    // followed by an int.
    AddKnownBlock({"TVAL", "", {{{"value", FieldKind::Float32}, {"count", FieldKind::Int32}}}});
    // The second block has the right length: 0000c07f is the little-endian float 0x7FC00000, a
    // NaN, and 05000000 is 5. The third has only two bytes, and the fourth has a tag with no
    // registered layout.
    const json authored = json::parse(R"({"kind": "group",
        "groupGuid": "11112222-3333-4444-5555-666677778888",
        "channels": [{"index": 0, "type": "fileloader", "links": [], "blocks": [
          {"tag": "TVAL", "value": 0.1, "count": -3},
          {"tag": "TVAL", "chunks": ["0000c07f05000000"]},
          {"tag": "TVAL", "chunks": ["0102"]},
          {"tag": "ZZZZ", "chunks": ["ff"]}]}]})");
    const json dump = ExpectRoundTrip(BuildFile(authored, BuildContext{}));
    const json& blocks = dump["channels"][0]["blocks"];
    // 0.1 has no exact float, and widening it to double would give 0.10000000149. The dump has to
    // write the short decimal that reads back as the same float.
    EXPECT_EQ(blocks[0], json::parse(R"({"tag": "TVAL", "value": 0.1, "count": -3})"));
    // NaN has no JSON number: the field keeps its bytes.
    EXPECT_EQ(blocks[1],
              json::parse(R"({"tag": "TVAL", "value": {"hex": "0000c07f"}, "count": 5})"));
    // Two bytes cannot fill the eight-byte record, so the block stays in chunks although its tag
    // is known.
    EXPECT_EQ(blocks[2], json::parse(R"({"tag": "TVAL", "chunks": ["0102"]})"));
    EXPECT_EQ(blocks[3], json::parse(R"({"tag": "ZZZZ", "chunks": ["ff"]})"));
}

} // namespace

namespace {

const GUID kVectorType = {
    0xDAF2E386, 0x9717, 0x42DA, {0xB5, 0x79, 0xCD, 0x48, 0xA0, 0xDE, 0xEE, 0xA1}};
const GUID kMatrixType = {
    0x8DCD4A5E, 0x55AF, 0x40F4, {0x93, 0xB3, 0xF3, 0xE8, 0x5F, 0xD2, 0xD6, 0x28}};
const GUID kFloatType = {
    0xEB46D8CC, 0x28E9, 0x4492, {0xA6, 0x0F, 0x47, 0x53, 0x06, 0x4D, 0x01, 0x66}};
// The same GUID stands as text in ReferenceTest.cpp, where it names the module and its description
// file.
const GUID kMotionType = {
    0x3CF24E5B, 0x2C2B, 0x452F, {0xA3, 0x78, 0x1E, 0xEE, 0xD3, 0xA7, 0xD7, 0x33}};

// Value and motion channels saved by their modules: their records decode to named fields, and
// a motion's default children and a public call's argument come back as links.
TEST_F(RoundTripTest, ValueAndMotionRecordsDecode) {
    Kry_ChannelGroup group(&engine);
    // Created with the group given directly, unlike the channels made by Add. The test stops here
    // if that fails, because motion is used below.
    Kry_Channel* motion = engine.InitChannelFromType(kMotionType, &group, true);
    ASSERT_NE(motion, nullptr) << "the motion module is not staged";
    Kry_Channel* call = Add(&group, kMatrixType);
    Kry_Channel* argument = Add(&group, kVectorType);
    Add(&group, kFloatType);
    call->SetChannelInterfaceType(IXO_PUBLICCALL);
    PublicCallInfo info;
    info.SetChannelName("Orbit");
    info.SetPoolName("Orbit");
    info.SetFileName("orbit.cgr");
    info.autoLoad = false;
    channelInternal.SetPublicCallInfo(call, info);
    EXPECT_GE(call->SetChild(argument, -1, 0), 0);
    // Position 4 is the motion's Parent Matrix link, which takes a matrix; call is a matrix
    // channel and therefore fits.
    EXPECT_GE(motion->SetChild(call, -1, 4), 0); // the parent matrix
    ASSERT_TRUE(group.SaveChannelGroup(install.File("scene.cgr").c_str()));

    const json dump = ExpectRoundTrip(ReadBytes(install.File("scene.cgr")));
    ASSERT_FALSE(dump.contains("items"));
    std::set<std::string> decoded;
    for (const json& channel : dump["channels"]) {
        ASSERT_FALSE(channel.contains("items")) << channel.dump();
        // The default stands in for channels without blocks. value() throws on anything but an
        // object, so this loop relies on the group having no empty slots. A block without chunks
        // is one that was decoded into named fields.
        for (const json& block : channel.value("blocks", json::array()))
            if (!block.contains("chunks")) decoded.insert(block["tag"].get<std::string>());
    }
    // The set must match exactly: a tag that falls back to chunks is missing from it, and a newly
    // decoded one has to be added here.
    EXPECT_EQ(decoded, (std::set<std::string>{"MMAT", "VVEC", "FVAL", "FDEF", "FDFS"}));
}

} // namespace
