// The importer's conversions, in process: materials and pictures of an OBJ with MTL, the
// engine's conventions (mirrored z, turned winding, v = 1 - v, scale), meshes split where 16-bit
// indices run out, node frames that compose to the model's transforms, the same bytes for the
// same input, and refusals that name the file.
#include "AssimpImport.h"
#include "ImageFile.h"
#include "JsonText.h"
#include "PngImage.h"
#include "TestSupport.h"
#include "TypeNames.h"
#include "Convert.h"
#include "D3DXMath.h"
#include "ToolError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace orvtools;

// Passed to Channel as a GUID, which that function accepts as well as a short name.
const std::string objectDataType = "4189B74A-C0C6-40A0-9D5B-8E971AB46D48";

// The channel of a type (short name or GUID) and name.
const json* Channel(const json& group, const std::string& type, const std::string& name) {
    // Turns a short name into its GUID and returns other text unchanged. Applied to both sides of
    // the comparison, it lets the group and the caller each use either spelling.
    auto guidOf = [](const std::string& text) {
        for (const auto& [shortName, value] : KnownTypeNames())
            if (shortName == text) return value;
        return text;
    };
    // Entries that are not objects are skipped before their fields are read. The first match is
    // returned as a pointer into `group`, so it is valid only while that JSON lives unchanged.
    for (const json& channel : group["channels"])
        if (channel.is_object() && guidOf(channel["type"].get<std::string>()) == guidOf(type) &&
            channel.value("name", "") == name)
            return &channel;
    return nullptr;
}

// Returns the first block with the tag, or null. Many tests dereference the result at once, so
// they count on the block being there.
const json* Block(const json& channel, const std::string& tag) {
    for (const json& block : channel["blocks"])
        if (block["tag"] == tag) return &block;
    return nullptr;
}

// Finds a link by its "position" field, not by its place in the list; null means that nothing is
// linked there.
const json* LinkAt(const json& channel, int position) {
    for (const json& link : channel["links"])
        if (link["position"] == position) return &link;
    return nullptr;
}

class ModelImportTest : public ::testing::Test {
protected:
    orvtest::TempDir dir;

    void Write(const std::string& name, const std::string& text) {
        // Binary mode keeps the line ends as written, and the temporary stream closes the file
        // before the function returns.
        std::ofstream(dir.File(name), std::ios::binary) << text;
    }

    // A 2 x 2 picture of four colours.
    void WritePicture(const std::string& name) {
        // Red, green, blue and white, all opaque, with alpha in the top byte. Four different
        // values reveal a swapped channel or a flipped row.
        const std::uint32_t pixels[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
        // A fatal assertion leaves only this helper, not the test that called it.
        ASSERT_TRUE(SavePng(dir.File(name), pixels, 2, 2, true));
    }

    // A quad in the xy plane at z = 1, facing -z in the file's right-handed frame.
    void WritePlate(const std::string& picture) {
        // OBJ counts from 1, so "1/1" pairs the first position with the first texture coordinate.
        // The four corners make one quad, which the importer must cut into two triangles.
        Write("plate.obj", "mtllib plate.mtl\no Plate\n"
                           "v 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
                           "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                           "usemtl Glaze\nf 1/1 2/2 3/3 4/4\n");
        // The first test looks for these numbers in the part: Kd as diffuse, Ks as specular, Ns as
        // power and d as alpha.
        Write("plate.mtl", "newmtl Glaze\nKd 0.8 0.2 0.1\nKa 0.1 0.1 0.1\nKs 0.5 0.5 0.5\n"
                           "Ns 20\nd 0.5\nmap_Kd " + picture + "\n");
    }
};

TEST_F(ModelImportTest, MaterialsAndPicturesBecomePartsAndTextureChannels) {
    WritePicture("glaze.png");
    WritePlate("glaze.png");
    std::vector<std::string> notes;
    // The empty braces take the default options.
    const ImportedModel model = ImportModelFile(dir.File("plate.obj"), "plate", {}, &notes);

    ASSERT_EQ(model.textures.size(), 1u);
    // The name is made from the group's name and a number, not from the file name glaze.png.
    EXPECT_EQ(model.textures[0].fileName, "plate-texture1.png");
    orvimage::Image written;
    std::string error;
    ASSERT_TRUE(orvimage::DecodeImage(model.textures[0].png.data(), model.textures[0].png.size(),
                                      "png", &written, &error))
        << error;
    // The stored PNG is decoded and its pixels compared, so the check does not depend on how the
    // picture was encoded.
    EXPECT_EQ(written.pixels, (std::vector<std::uint32_t>{0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu,
                                                          0xFFFFFFFFu}));

    const json* texture = Channel(model.group, "texture", "plate-texture1.png");
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ((*Block(*texture, "TXFN"))["file"], "plate-texture1.png");
    const json* part = Channel(model.group, "objectpart", "Plate Part");
    ASSERT_NE(part, nullptr);
    // On a part, position 2 links the texture and position 0 the mesh data. A link names its child
    // by the channel's index, so the two are compared through that field.
    EXPECT_EQ((*LinkAt(*part, 2))["child"], (*texture)["index"]);
    EXPECT_EQ((*LinkAt(*part, 0))["child"], (*Channel(model.group, objectDataType, "Plate"))["index"]);
    const std::vector<float> diffuse = (*Block(*part, "OPDF"))["diffuse"];
    EXPECT_EQ(diffuse, (std::vector<float>{0.8f, 0.2f, 0.1f}));
    EXPECT_EQ((*Block(*part, "OPAL"))["alpha"].get<float>(), 0.5f);
    EXPECT_EQ((*Block(*part, "OPPW"))["power"].get<float>(), 20.0f);
    EXPECT_EQ((*Block(*part, "OPSP"))["specular"].get<std::vector<float>>(),
              (std::vector<float>{0.5f, 0.5f, 0.5f}));

    // The object shows the part; the root's frame takes its parent from the placement.
    ASSERT_EQ(model.objectNames.size(), 1u);
    const json* object = Channel(model.group, "object", model.objectNames[0]);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ((*object)["interface"], "public");
    // Position 1 of the object holds the part.
    EXPECT_EQ((*LinkAt(*object, 1))["child"], (*part)["index"]);
    EXPECT_EQ(model.group["parameters"][0]["name"], "Placement");

    // The group builds into a group file that dumps back to the same JSON.
    std::vector<std::string> dumpNotes;
    // Building and dumping must lose nothing and add nothing. Both sides go through CanonicalText,
    // so they are compared in the same textual form.
    EXPECT_EQ(CanonicalText(DumpFile(BuildFile(model.group, BuildContext{}), &dumpNotes)),
              CanonicalText(model.group));
}

TEST_F(ModelImportTest, AMissingPictureIsNotedAndThePartStaysUntextured) {
    // The material names a picture that no test step writes.
    WritePlate("nowhere.png");
    std::vector<std::string> notes;
    const ImportedModel model = ImportModelFile(dir.File("plate.obj"), "plate", {}, &notes);
    EXPECT_TRUE(model.textures.empty());
    // The texture link is missing altogether, not present with an empty child.
    EXPECT_EQ(LinkAt(*Channel(model.group, "objectpart", "Plate Part"), 2), nullptr);
    // Exactly one note, so the missing picture is reported once and nothing else is.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("nowhere.png"), std::string::npos) << notes[0];
}

TEST_F(ModelImportTest, KeepsTheConventionsOfTheObjImporter) {
    WritePlate("glaze.png");
    WritePicture("glaze.png");
    struct Case {
        ModelImportOptions options;
        float z;       // of the first vertex
        float v;       // of the first vertex
        float x;       // of the second vertex
        bool turned;   // the winding
    };
    // The file's first vertex is (0, 0, 1) with v = 0, and its second has x = 1. The defaults
    // mirror z to -1 and turn v into 1 - 0 = 1. A scale of 2 doubles that to z = -2 and x = 2 but
    // leaves v alone. The last row switches mirroring, turning and the v change off, so the file's
    // own values come through.
    const Case cases[] = {
        {{}, -1.0f, 1.0f, 1.0f, true},
        {{2.0f, false, true}, -2.0f, 1.0f, 2.0f, true},
        {{1.0f, true, false}, 1.0f, 0.0f, 1.0f, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> notes;
        const ImportedModel model = ImportModelFile(dir.File("plate.obj"), "plate", c.options, &notes);
        const json& mesh = *Channel(model.group, objectDataType, "Plate");
        const json& positions = (*Block(mesh, "VPPI"))["positions"];
        const json& uv = (*Block(mesh, "VTD0"))["uv"];
        const std::vector<int> indices = (*Block(mesh, "PODA"))["indices"];
        // Two triangles of three corners each; the test stops here otherwise, because it reads the
        // indices below.
        ASSERT_EQ(indices.size(), 6u);
        EXPECT_EQ(positions[0][2].get<float>(), c.z);
        EXPECT_EQ(positions[1][0].get<float>(), c.x);
        EXPECT_EQ(uv[0][1].get<float>(), c.v);
        // The file's first triangle is 0 1 2; turned, it is 0 2 1.
        EXPECT_EQ(indices[1], c.turned ? 2 : 1);
    }
}

TEST_F(ModelImportTest, SplitsMeshesWhereSixteenBitIndicesRunOut) {
    // 22,000 triangles without shared corners: 66,000 vertices.
    std::string obj = "o Big\n";
    for (int t = 0; t < 22000; ++t)
        obj += "v " + std::to_string(t) + " 0 0\nv " + std::to_string(t) + " 1 0\nv " +
               std::to_string(t) + " 0 1\n";
    // Triangle t uses the corners 3t + 1 to 3t + 3, counted from 1: the first is 1 2 3 and the
    // last 65998 65999 66000. No corner is shared, so there is nothing to merge.
    for (int t = 0; t < 22000; ++t)
        obj += "f " + std::to_string(3 * t + 1) + " " + std::to_string(3 * t + 2) + " " +
               std::to_string(3 * t + 3) + "\n";
    Write("big.obj", obj);
    std::vector<std::string> notes;
    const ImportedModel model = ImportModelFile(dir.File("big.obj"), "big", {}, &notes);
    const json* first = Channel(model.group, objectDataType, "Big");
    // The second piece carries the mesh's name with "#2" appended.
    const json* second = Channel(model.group, objectDataType, "Big#2");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const int a = (*Block(*first, "VRCO"))["vertexCount"], b = (*Block(*second, "VRCO"))["vertexCount"];
    // A 16-bit index reaches 65535, which allows 65536 vertices in a piece. The sum below shows
    // that the split neither drops a vertex nor stores one twice.
    EXPECT_LE(a, 65536);
    EXPECT_EQ(a + b, 66000);
    // Both pieces are parts of the one object.
    const json* object = Channel(model.group, "object", model.objectNames.at(0));
    EXPECT_EQ((*object)["links"].size(), 3u); // its frame and two parts
}

// The motion channel's matrix for a position, rotation (heading, pitch, bank) and size.
D3DXMATRIX Motion(const json& group, const json& frame) {
    // Follows the frame's link at `position` to a channel and reads the vector in its first block.
    // The child index is used directly as the place in the channel array.
    auto vector = [&](int position) {
        const int index = (*LinkAt(frame, position))["child"];
        return group["channels"][static_cast<std::size_t>(index)]["blocks"][0]["vector"]
            .get<std::vector<float>>();
    };
    // Position, rotation and size are linked at 0, 1 and 2.
    const std::vector<float> p = vector(0), r = vector(1), s = vector(2);
    const float sA = std::sin(r[0]), cA = std::cos(r[0]), sB = std::sin(r[1]), cB = std::cos(r[1]),
                sC = std::sin(r[2]), cC = std::cos(r[2]);
    D3DXMATRIX m;
    // The rotation in the row-vector form of D3DX. With all three angles at zero it is the
    // identity.
    const float rows[3][3] = {{cC * cA - sC * sB * sA, -sC * cB, cC * sA + sC * sB * cA},
                              {sC * cA + cC * sB * sA, cC * cB, sC * sA - cC * sB * cA},
                              {-cB * sA, sB, cB * cA}};
    for (int i = 0; i < 3; ++i) {
        // Scaling whole rows applies the size before the rotation, and the position goes into the
        // fourth row. A point is therefore scaled, then turned, then moved.
        for (int k = 0; k < 3; ++k)
            m.m[i][k] = rows[i][k] * s[static_cast<std::size_t>(i)];
        m.m[i][3] = 0;
        m.m[3][i] = p[static_cast<std::size_t>(i)];
    }
    m.m[3][3] = 1;
    return m;
}

TEST_F(ModelImportTest, NodeFramesComposeToTheModelsTransforms) {
    // A triangle (positions as base64 floats) under a child node of a turned, scaled root.
    const std::string triangle = "AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA";
    // The buffer holds three corners of three 4-byte floats, 36 bytes in all. The root's rotation
    // is a quaternion in the order x, y, z, w: a quarter turn about y. The raw string is closed
    // and reopened to insert the encoded data.
    Write("nodes.gltf", R"({"asset": {"version": "2.0"}, "scene": 0,
      "scenes": [{"nodes": [0]}],
      "nodes": [{"name": "Root", "children": [1], "translation": [1, 2, 3],
                 "rotation": [0, 0.7071068, 0, 0.7071068], "scale": [2, 2, 2]},
                {"name": "Arm", "mesh": 0, "translation": [1, 0, 0], "scale": [1, 3, 1]}],
      "meshes": [{"primitives": [{"attributes": {"POSITION": 0}}]}],
      "buffers": [{"byteLength": 36, "uri": "data:application/octet-stream;base64,)" + triangle + R"("}],
      "bufferViews": [{"buffer": 0, "byteLength": 36}],
      "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3",
                     "min": [0, 0, 0], "max": [1, 1, 0]}]})");
    std::vector<std::string> notes;
    const ImportedModel model = ImportModelFile(dir.File("nodes.gltf"), "nodes", {}, &notes);
    const json* arm = Channel(model.group, "motion", "Arm Frame");
    const json* root = Channel(model.group, "motion", "Root Frame");
    ASSERT_NE(arm, nullptr);
    ASSERT_NE(root, nullptr);
    // Position 4 of a frame links its parent. The arm hangs on the root, and the root on a
    // parameter channel, so whoever uses the group can place the whole model.
    EXPECT_EQ((*LinkAt(*arm, 4))["child"], (*root)["index"]);
    EXPECT_EQ(model.group["channels"][(*LinkAt(*root, 4))["child"].get<std::size_t>()]["interface"],
              "parameter");

    // With row vectors the left matrix acts first, so a point passes through the arm's frame and
    // then the root's.
    const D3DXMATRIX world = Motion(model.group, *arm) * Motion(model.group, *root);
    // In the file's frame the arm's origin lies at root + turn(2 * (1, 0, 0)) = (1, 2, 1), its
    // y axis is 6 long, straight up, and its x axis, turned, points along -z; the engine
    // mirrors z.
    struct Case {
        D3DXVECTOR3 local, expected;
    };
    // Tracing the last case: the arm moves (1, 0, 0) to (2, 0, 0), the root scales it to (4, 0,
    // 0), turns it to (0, 0, -4) and moves it to (1, 2, -1). Mirroring z gives (1, 2, 1).
    const Case cases[] = {{{0, 0, 0}, {1, 2, -1}}, {{0, 1, 0}, {1, 8, -1}}, {{1, 0, 0}, {1, 2, 1}}};
    for (const Case& c : cases) {
        D3DXVECTOR3 out;
        D3DXVec3TransformCoord(&out, &c.local, &world);
        // The tolerance allows for the rounded quaternion in the file and for the sines and
        // cosines in Motion.
        EXPECT_NEAR(out.x, c.expected.x, 1e-4f) << c.local.x << c.local.y << c.local.z;
        EXPECT_NEAR(out.y, c.expected.y, 1e-4f) << c.local.x << c.local.y << c.local.z;
        EXPECT_NEAR(out.z, c.expected.z, 1e-4f) << c.local.x << c.local.y << c.local.z;
    }
}

TEST_F(ModelImportTest, TheSameInputGivesTheSameBytes) {
    WritePicture("glaze.png");
    WritePlate("glaze.png");
    std::vector<std::string> notes;
    const ImportedModel first = ImportModelFile(dir.File("plate.obj"), "plate", {}, &notes);
    const ImportedModel second = ImportModelFile(dir.File("plate.obj"), "plate", {}, &notes);
    EXPECT_EQ(CanonicalText(first.group), CanonicalText(second.group));
    // The viewer group is derived from the imported model, so it is compared as well.
    EXPECT_EQ(CanonicalText(ViewerGroup(first, "plate", "plate.cgr")),
              CanonicalText(ViewerGroup(second, "plate", "plate.cgr")));
    // Fatal, because the next line reads the first texture of both.
    ASSERT_EQ(first.textures.size(), second.textures.size());
    // Here the encoded bytes themselves must match, not only the decoded pixels.
    EXPECT_EQ(first.textures[0].png, second.textures[0].png);
}

TEST_F(ModelImportTest, UnreadableInputIsRefusedNamingTheFile) {
    Write("broken.gltf", "{\"asset\": {\"version\": \"2.0\"}, \"scenes\": [");
    Write("empty.obj", "# nothing\n");
    // Three kinds of failure: a file that does not exist, JSON that breaks off in the middle, and
    // an OBJ with no geometry.
    for (const char* name : {"missing.obj", "broken.gltf", "empty.obj"}) {
        std::vector<std::string> notes;
        // An import that succeeds is reported as a failure, and an exception of another type is
        // not caught here and so fails the test too.
        try {
            ImportModelFile(dir.File(name), "model", {}, &notes);
            ADD_FAILURE() << name << " was imported";
        } catch (const ToolError& error) {
            // A match at position 0 means that the message begins with the full path, followed by
            // a colon.
            EXPECT_EQ(std::string(error.what()).rfind(dir.File(name) + ": ", 0), 0u) << error.what();
        }
    }
}

// Read from memory, a material library name with a NUL byte in it once crashed the reader.
TEST_F(ModelImportTest, ObjFromMemoryWithANulByteIsRefused) {
    // The literal is split after \x1c because a hex escape takes in all hex digits that follow,
    // and the two 4s would otherwise become part of it.
    const unsigned char obj[] = "mtllib cub\0 a4\x1c" "44\0\0\x1c\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    std::vector<std::string> notes;
    // The length comes from sizeof because the text contains NUL bytes, at which strlen would
    // stop. One is subtracted for the literal's own terminator.
    EXPECT_THROW(ImportModelMemory(obj, sizeof obj - 1, "obj", "model", {}, &notes), ToolError);
}

} // namespace
