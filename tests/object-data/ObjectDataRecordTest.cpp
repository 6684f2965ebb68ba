// The object data channel's record in a group file: a full round trip, the
// order and sizes of its blocks, records of the older layout, and records with
// missing or damaged blocks.
#include "KryFileLoader.h"
#include "KryFileSaver.h"
#include "ObjectDataFixture.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

using namespace orvtest;

namespace {

// The bytes of one block's data, little-endian.
class Bytes {
public:
    // Shifting out the low byte first makes the data independent of the host's byte order: 0x252
    // becomes 52 02 00 00. Returning the object lets several values be chained in one expression.
    Bytes& U32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            data.push_back(static_cast<char>(v >> (8 * i)));
        return *this;
    }
    Bytes& U16(std::uint16_t v) {
        data.push_back(static_cast<char>(v));
        data.push_back(static_cast<char>(v >> 8));
        return *this;
    }
    Bytes& F(float f) {
        // Copies the bit pattern instead of converting the value, so 1.0f is stored as 0x3F800000
        // and not as the integer 1.
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return U32(bits);
    }
    Bytes& Floats(std::initializer_list<float> values) {
        for (float f : values)
            F(f);
        return *this;
    }
    std::string data;
};

// One block to be written: its tag and its raw payload. The string's own length becomes the block
// size, so a payload may contain zero bytes or be empty.
struct Block {
    std::string tag;
    std::string data;
};

// Builds the list afresh with `block` at `at`: inserting in place trips a
// false array-bounds warning of g++ 12 in the vector's reallocation.
void InsertAt(std::vector<Block>& blocks, std::size_t at, Block block) {
    std::vector<Block> result;
    // The loop runs one step past the last block, so that `at` equal to the size appends. A larger
    // `at` would leave the list as it was, without the new block.
    for (std::size_t i = 0; i <= blocks.size(); ++i) {
        if (i == at) result.push_back(block);
        if (i < blocks.size()) result.push_back(blocks[i]);
    }
    blocks.swap(result);
}

// Holds the five blocks whose absence is reported. The tests edit them by position: 0 is the
// vertex count, 1 the flags, 2 the index count, 3 the indices and 4 the polygon type. The vertex
// count may be above zero without any vertex block, since flags of 0 announce none.
std::vector<Block> MinimalRecord(std::uint32_t vertexCount = 0) {
    return {{"VRCO", Bytes().U32(vertexCount).data},
            {"VRFL", Bytes().U32(0).data},
            {"POCO", Bytes().U32(0).data},
            {"PODA", ""},
            {"POTY", Bytes().U32(4).data}};
}

} // namespace

class ObjectDataRecordTest : public ObjectDataTest {
protected:
    // Writes the base channel record of a scratch channel followed by
    // `blocks`, and loads the file into `mesh`.
    bool LoadBlocks(const std::vector<Block>& blocks) {
        const std::string file = install.Path() + "/record.bin";
        {
            // The inner scope ends the saver's life before the loader opens the same file.
            KryFileSaver saver;
            EXPECT_TRUE(saver.OpenSaveFile(file.c_str(), false));
            Ixo_DX8_ObjectDataChannel* scratch = NewMesh();
            // The qualified call writes the base class's part alone. A plain SaveChannel would add
            // the mesh's own blocks in front of the handmade ones.
            scratch->Kry_Channel::SaveChannel(saver);
            for (const Block& b : blocks)
                saver.SaveBlock(b.tag.c_str(), b.data.data(), static_cast<DWORD>(b.data.size()));
            EXPECT_TRUE(saver.CloseSaveFile());
        }
        KryFileLoader loader;
        EXPECT_TRUE(loader.LoadFile(file.c_str()));
        // Drops what saving and opening may have reported, so that the tests can compare the whole
        // message list with what the load itself says.
        sink.messages.clear();
        // The same mesh is loaded again on each call, so a repeated load also has to clear away
        // what the one before it left behind.
        return mesh->LoadChannel(loader, group);
    }

    // What a failed or empty load must leave: no counts and no arrays. Texture set 0 is the one
    // set that is looked at.
    void ExpectEmpty() {
        EXPECT_EQ(mesh->GetVertexCount(), 0);
        EXPECT_EQ(mesh->GetIndexCount(), 0);
        EXPECT_FALSE(mesh->GetVertexPositionUse() || mesh->GetVertexNormalUse() ||
                     mesh->GetVertexColorUse() || mesh->GetVertexTUUse(0));
    }
};

TEST_F(ObjectDataRecordTest, AFullMeshComesBackFromItsGroupFile) {
    const int n = 4;
    mesh->SetVertexCount(n);
    for (int v = 0; v < n; ++v) {
        const float f = static_cast<float>(v);
        mesh->SetVertexPosition(D3DXVECTOR3(f, -f, 0.5f * f), v);
        mesh->SetVertexNormal(D3DXVECTOR3(0, 1, f), v);
        // The values differ by set as well as by vertex, so mixed-up arrays would show: vertex 2
        // has (2, -1) in set 0 but (3, -1) in set 1.
        for (int set = 0; set < 3; ++set)
            mesh->SetVertexTUCoord(set, D3DXVECTOR2(f + set, 1 - f), v);
        mesh->SetVertexColor(0xFF000000u | static_cast<unsigned>(v * 0x10203), v);
    }
    mesh->SetIndexCount(6);
    const unsigned short indices[] = {0, 1, 2, 2, 3, 0};
    for (int i = 0; i < 6; ++i)
        mesh->SetIndex(indices[i], i);
    mesh->SetPolygonType(2);
    // Modes 9, 7 and 11 lie outside the generators' 0 to 6, so mapping does not overwrite the
    // coordinates stored above.
    mesh->MapTexture(0, 9, false);
    mesh->MapTexture(1, 7, false);
    mesh->MapTexture(2, 11, false);
    mesh->SetTextureTransform(0, 1);
    mesh->SetTextureTransform(1, 2);
    const VertTUVOffset offsets[] = {
        {0, 0, 0, 0, 1, 1}, {0.25f, 0.5f, 0.25f, 0.5f, 2, 3}, {0, 0, 1.5f, -1.5f, 1, 0.5f}};
    // Setting an offset scales and shifts the coordinates of its set. The comparison further down
    // therefore reads its expected values from `mesh` and not from the formulas above.
    for (int set = 0; set < 3; ++set)
        mesh->SetTUVOffSet(set, offsets[set]);

    const std::string file = install.Path() + "/mesh.cgr";
    ASSERT_TRUE(group->SaveChannelGroup(file.c_str()));
    // A second group in the same engine keeps the original mesh alive, so both can be compared
    // value by value.
    Kry_ChannelGroup* loaded = engine.CreateNewGroup("Loaded", false, 0);
    ASSERT_TRUE(loaded->LoadChannelGroupFromFile(file.c_str(), false));
    // The lookup relies on the channel keeping its ID through the file. The cast itself checks
    // nothing; the type assertion below stops the test before mesh methods are called on some
    // other channel.
    auto* again =
        static_cast<Ixo_DX8_ObjectDataChannel*>(loaded->GetChannel(mesh->GetChannelIDIndexNr()));
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(again->GetChannelType().typeGuid, kObjectDataChannelGuid);

    EXPECT_EQ(again->GetVertexCount(), n);
    // Position 0x002, normal 0x010, diffuse colour 0x040 and three texture sets 0x300 add up to
    // 0x352.
    EXPECT_EQ(again->GetFVFlags(), 0x352u);
    // 12 bytes of position, 12 of normal, 4 of colour and three times 8 of texture coordinates
    // make 52.
    EXPECT_EQ(again->GetVertexSize(), 52u) << "the buffers are built once the mesh is loaded";
    for (int v = 0; v < n; ++v) {
        const auto u = static_cast<unsigned long>(v);
        EXPECT_EQ(again->GetVertexPosition(u), mesh->GetVertexPosition(u));
        EXPECT_EQ(again->GetVertexNormals(u), mesh->GetVertexNormals(u));
        EXPECT_EQ(again->GetVertexColor(u), mesh->GetVertexColor(u));
        for (int set = 0; set < 3; ++set)
            EXPECT_EQ(again->GetVertexTUV(set, u), mesh->GetVertexTUV(set, u));
    }
    ASSERT_EQ(again->GetIndexCount(), 6);
    for (unsigned long i = 0; i < 6; ++i)
        EXPECT_EQ(again->GetIndexes(i), indices[i]);
    EXPECT_EQ(again->GetPolygonType(), 2);
    for (int set = 0; set < 3; ++set) {
        EXPECT_EQ(again->GetTextureMapping(set), mesh->GetTextureMapping(set));
        EXPECT_EQ(again->GetTextureTransform(set), mesh->GetTextureTransform(set));
        const VertTUVOffset saved = mesh->GetTUVOffSet(set), read = again->GetTUVOffSet(set);
        // Compares the fields bit for bit, so the offsets have to come back exactly and not just
        // within a tolerance.
        EXPECT_EQ(std::memcmp(&saved, &read, sizeof saved), 0) << "set " << set;
    }
}

TEST_F(ObjectDataRecordTest, BlocksFollowInTheirOrderWithTheirSizes) {
    const int n = 3;
    mesh->SetVertexCount(n);
    mesh->SetVertexPosition(D3DXVECTOR3(1, 2, 3), 0);
    // The flags can only state how many sets there are, so using set 1 alone counts as two sets,
    // 0x200. With position 0x002 and colour 0x040 that gives the 0x242 expected below, yet no
    // block is written for set 0.
    mesh->SetVertexTUCoord(1, D3DXVECTOR2(0.5f, 0.5f), 0); // set 1 without set 0
    // One coloured vertex is enough to create the array for all three, which is why the colour
    // block is 4 * n bytes long.
    mesh->SetVertexColor(0x11223344, 2);
    mesh->SetIndexCount(2);
    const std::string file = install.Path() + "/order.bin";
    {
        KryFileSaver saver;
        ASSERT_TRUE(saver.OpenSaveFile(file.c_str(), false));
        ASSERT_TRUE(mesh->SaveChannel(saver));
        ASSERT_TRUE(saver.CloseSaveFile());
    }
    EXPECT_EQ(mesh->GetFVFlags(), 0x242u) << "saving stores the recomputed flags";

    // Sizes follow from the element types: 12 bytes per position, 8 per coordinate pair, 24 for an
    // offset record and 2 per index. The last two blocks hold one 4-byte value for each of the
    // three texture sets, whether used or not.
    const std::pair<const char*, DWORD> expected[] = {
        {"VRCO", 4}, {"VRFL", 4}, {"VPPI", 12 * n}, {"VTD1", 8 * n}, {"VTO1", 24}, {"VCNC", 4 * n},
        {"POCO", 4}, {"PODA", 4}, {"POTY", 4},      {"PONM", 12},    {"POTT", 12}};
    KryFileLoader loader;
    ASSERT_TRUE(loader.LoadFile(file.c_str()));
    ASSERT_TRUE(loader.GotoTag("VRCO", 0));
    bool first = true;
    for (const auto& [tag, size] : expected) {
        // GotoTag already stands on the first block, so only the later ones have to be stepped to.
        if (!first) {
            ASSERT_TRUE(loader.GetInfoIfTag(tag)) << tag;
        }
        first = false;
        EXPECT_EQ(loader.GetSizeDataBlock(false), size) << tag;
        if (std::string(tag) == "VPPI") {
            unsigned char bytes[12 * n];
            // The block starts directly with x of vertex 0, which was set to 1, without any header
            // before it.
            ASSERT_TRUE(loader.CopyTagDataToField(bytes, sizeof bytes));
            // 1.0f little-endian
            EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 4),
                      (std::vector<unsigned char>{0x00, 0x00, 0x80, 0x3F}));
        }
    }
}

TEST_F(ObjectDataRecordTest, OlderRecordsLoadTheirAnonymousTextureSets) {
    // Two sets in the older layout: pairs of "VTDA"/"VTOP", set 0 then set 1,
    // beside the older position, normal, colour and mapping tags.
    std::vector<Block> blocks = {
        {"VRCO", Bytes().U32(2).data},
        {"VRFL", Bytes().U32(0x252).data},
        {"VPDA", Bytes().Floats({1, 2, 3, 4, 5, 6}).data},
        {"VNDA", Bytes().Floats({0, 1, 0, 0, 0, 1}).data},
        {"VTDA", Bytes().Floats({0.1f, 0.2f, 0.3f, 0.4f}).data},
        {"VTOP", Bytes().Floats({0, 0, 0, 0, 2, 2}).data},
        {"VTDA", Bytes().Floats({0.5f, 0.6f, 0.7f, 0.8f}).data},
        {"VTOP", Bytes().Floats({0, 0, 0, 0, 3, 3}).data},
        {"VCDA", Bytes().U32(0xFF0000FF).U32(0xFF00FF00).data},
        {"POCO", Bytes().U32(2).data},
        {"PODA", Bytes().U16(1).U16(0).data},
        {"POTY", Bytes().U32(3).data},
        {"POTM", Bytes().U32(1).U32(5).U32(7).data},
    };
    // Flags 0x252 announce positions, normals, colours and two texture sets. The older tags carry
    // no set number, so the order of the pairs decides which set they fill. The record has no
    // "POTT" block, and the empty message list shows that this is not an error.
    ASSERT_TRUE(LoadBlocks(blocks));
    EXPECT_TRUE(sink.messages.empty());
    EXPECT_EQ(mesh->GetVertexPosition(1), D3DXVECTOR3(4, 5, 6));
    EXPECT_EQ(mesh->GetVertexNormals(1), D3DXVECTOR3(0, 0, 1));
    EXPECT_EQ(mesh->GetVertexTUV(0, 1), D3DXVECTOR2(0.3f, 0.4f));
    EXPECT_EQ(mesh->GetVertexTUV(1, 0), D3DXVECTOR2(0.5f, 0.6f));
    EXPECT_EQ(mesh->GetTUVOffSet(1).scaleU, 3.0f);
    EXPECT_FALSE(mesh->GetVertexTUUse(2));
    EXPECT_EQ(mesh->GetVertexColor(1), 0xFF00FF00u);
    EXPECT_EQ(mesh->GetIndexes(0), 1);
    EXPECT_EQ(mesh->GetPolygonType(), 3);
    EXPECT_EQ(mesh->GetTextureMapping(1), 5);

    // A current "VPPI" after the older block wins; flags without the position
    // bit read no positions at all.
    InsertAt(blocks, 3, {"VPPI", Bytes().Floats({9, 9, 9, 8, 8, 8}).data});
    // Position 3 is right behind "VPDA", so both position blocks are present and the later one
    // must overwrite the first.
    ASSERT_TRUE(LoadBlocks(blocks));
    EXPECT_EQ(mesh->GetVertexPosition(1), D3DXVECTOR3(8, 8, 8));
    // 0x250 is 0x252 without the position bit 0x002. The erase then removes both position blocks.
    // Since the previous load left positions in the mesh, this also shows that a load discards old
    // arrays.
    blocks[1].data = Bytes().U32(0x250).data;
    blocks.erase(blocks.begin() + 2, blocks.begin() + 4);
    ASSERT_TRUE(LoadBlocks(blocks));
    EXPECT_FALSE(mesh->GetVertexPositionUse());
}

TEST_F(ObjectDataRecordTest, MissingBlocksAreReportedAndOnlyTheFirstLeavesAMesh) {
    struct Case {
        const char* tag;
        const char* message;
        bool loads;
    };
    const Case cases[] = {
        {"VRCO", "Couldn't find VRCO header", true},  {"VRFL", "Couldn't find VRFL header", false},
        {"POCO", "Couldn't find POCO header", false}, {"PODA", "Couldn't find PODA header", false},
        {"POTY", "Couldn't find POTY header", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        std::vector<Block> blocks = MinimalRecord(2);
        // Takes out one block and leaves the others intact, so exactly one message is expected.
        std::erase_if(blocks, [&](const Block& b) { return b.tag == c.tag; });
        EXPECT_EQ(LoadBlocks(blocks), c.loads);
        EXPECT_EQ(sink.Texts(), std::vector<std::string>{c.message});
    }
    // Without "VRCO" the mesh is empty; the rest of the record is not read.
    std::vector<Block> blocks = MinimalRecord(2);
    // Removes the vertex count, the one block whose absence still counts as a successful load.
    blocks.erase(blocks.begin());
    ASSERT_TRUE(LoadBlocks(blocks));
    ExpectEmpty();
}

TEST_F(ObjectDataRecordTest, DamagedBlocksFailTheLoadAndLeaveAnEmptyMesh) {
    const std::string kWrongSize =
        "Ixo_DX8_ObjectDataChannel::LoadChannel: block of the wrong size";
    using Edit = std::function<void(std::vector<Block>&)>;
    // Makes an edit that sets the flags and puts the block right behind them. The inner lambda
    // captures by value because it is called long after these parameters are gone.
    auto insertAfterFlags = [](Block block, std::uint32_t flags) {
        return Edit([block, flags](std::vector<Block>& b) {
            b[1].data = Bytes().U32(flags).data;
            InsertAt(b, 2, block);
        });
    };
    struct Case {
        const char* name;
        Edit edit;
        std::string message;
    };
    const Case cases[] = {
        {"positions one vertex short", insertAfterFlags({"VPPI", std::string(24, '\0')}, 0x002),
         kWrongSize + " VPPI"},
        {"older positions too long", insertAfterFlags({"VPDA", std::string(48, '\0')}, 0x002),
         kWrongSize + " VPDA"},
        {"normals", insertAfterFlags({"VNNI", std::string(35, '\0')}, 0x010), kWrongSize + " VNNI"},
        {"colours", insertAfterFlags({"VCNC", std::string(8, '\0')}, 0x040), kWrongSize + " VCNC"},
        {"texture set 1", insertAfterFlags({"VTD1", std::string(16, '\0')}, 0),
         kWrongSize + " VTD1"},
        {"offset record",
         [](std::vector<Block>& b) {
             // The coordinates have the right size for three vertices, 3 * 8 = 24, so the load
             // gets past them and fails on the offset record, which is 20 bytes instead of 24.
             InsertAt(b, 2, {"VTD0", std::string(24, '\0')});
             InsertAt(b, 3, {"VTO0", std::string(20, '\0')});
         },
         kWrongSize + " VTO0"},
        {"vertex count of two bytes", [](std::vector<Block>& b) { b[0].data = "\3\0"; },
         kWrongSize + " VRCO"},
        // A count that no block could back must not allocate anything.
        {"absurd vertex count",
         [](std::vector<Block>& b) {
             // At 12 bytes per position this count needs 3 * 2^32 bytes, which wraps to 0 in 32
             // bits. The expected message therefore refuses the count itself, printed in decimal,
             // and not the size of the block.
             b[0].data = Bytes().U32(0x40000000).data;
             b[1].data = Bytes().U32(0x002).data;
             InsertAt(b, 2, {"VPPI", std::string(12, '\0')});
         },
         "Ixo_DX8_ObjectDataChannel::LoadChannel: vertex count too large 1073741824"},
        {"absurd index count",
         [](std::vector<Block>& b) { b[2].data = Bytes().U32(0xFFFFFFFF).data; },
         kWrongSize + " PODA"},
        {"indices beyond their count",
         [](std::vector<Block>& b) {
             // One index takes 2 bytes, but the block holds 4.
             b[2].data = Bytes().U32(1).data;
             b[3].data = Bytes().U16(0).U16(0).data;
         },
         kWrongSize + " PODA"},
        {"polygon type", [](std::vector<Block>& b) { b[4].data = ""; }, kWrongSize + " POTY"},
        {"mapping modes",
         [](std::vector<Block>& b) {
             // Two modes make 8 bytes where three sets need 12. Being appended, the block comes
             // after five good ones, so the load fails late.
             b.push_back({"PONM", Bytes().U32(1).U32(2).data});
         },
         kWrongSize + " PONM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With three vertices the right sizes are 36 bytes for positions or normals, 12 for
        // colours and 24 for a texture set. The damaged blocks above are measured against these.
        std::vector<Block> blocks = MinimalRecord(3);
        c.edit(blocks);
        EXPECT_FALSE(LoadBlocks(blocks));
        EXPECT_EQ(sink.Texts(), std::vector<std::string>{c.message});
        // The record announces three vertices, yet the mesh must report none: a load that fails
        // late has to undo what it had already taken in.
        ExpectEmpty();
    }
}
