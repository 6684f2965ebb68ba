// OBJ import: what a file's statements become in an object data record, the handedness and
// texture conventions, splitting at the 16-bit index limit, malformed files, and the group's
// JSON surviving orvane-build and orvane-dump unchanged.
#include "Convert.h"
#include "ObjImport.h"
#include "ToolError.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvtools;

namespace {

// Parses the text directly, with no file on disk; "model.obj" is only the name that error messages
// carry. Notes are dropped, so a test that cares about them must call ReadObj itself.
std::vector<ObjMesh> Read(const std::string& text, ObjImportOptions options = {}) {
    std::vector<std::string> notes;
    return ReadObj(text, "model.obj", options, &notes);
}

// Returns the first block with this tag, or nullptr. The pointer leads into channel and is valid
// only as long as that lives.
const json* FindBlock(const json& channel, const std::string& tag) {
    for (const json& block : channel["blocks"])
        if (block["tag"] == tag) return &block;
    return nullptr;
}

// A quad in the z = 2 plane, counter-clockwise seen from -z, with coordinates and normals,
// given once with positive and once with negative references.
constexpr const char* kQuad = R"(v 0 0 2
v 1 0 2
v 1 1 2
v 0 1 2
vt 0 0
vt 1 0
vt 1 1
vt 0 1
vn 0 0 -1
f 1/1/1 2/2/1 3/3/1 4/4/1
)";

// With the default options z = 2 becomes -2 and v becomes 1 - v, so the corner (0, 0) gets the
// coordinate (0, 1). The quad is cut into a fan from its first corner, 0 1 2 and 0 2 3, and
// mirroring swaps the last two of each, giving 0 2 1 and 0 3 2.
TEST(ObjImport, QuadBecomesTwoTrianglesInTheEnginesConventions) {
    const std::vector<ObjMesh> meshes = Read(kQuad);
    ASSERT_EQ(meshes.size(), 1u);
    const ObjMesh& mesh = meshes[0];
    EXPECT_EQ(mesh.name, "mesh");
    ASSERT_EQ(mesh.VertexCount(), 4u);
    // z mirrored, v flipped, the fan's winding turned.
    EXPECT_EQ(mesh.positions, (std::vector<float>{0, 0, -2, 1, 0, -2, 1, 1, -2, 0, 1, -2}));
    EXPECT_EQ(mesh.uvs, (std::vector<float>{0, 1, 1, 1, 1, 0, 0, 0}));
    // Element 2 is the z of the first vertex's normal, mirrored from -1 along with the positions.
    EXPECT_EQ(mesh.normals[2], 1.0f);
    EXPECT_EQ(mesh.indices, (std::vector<std::uint16_t>{0, 2, 1, 0, 3, 2}));

    // With both conversions off, the file's values and the fan's own winding come through
    // untouched.
    ObjImportOptions keep;
    keep.keepHandedness = true;
    keep.flipV = false;
    const ObjMesh kept = Read(kQuad, keep)[0];
    EXPECT_EQ(kept.positions[2], 2.0f);
    EXPECT_EQ(kept.uvs, (std::vector<float>{0, 0, 1, 0, 1, 1, 0, 1}));
    EXPECT_EQ(kept.indices, (std::vector<std::uint16_t>{0, 1, 2, 0, 2, 3}));
}

TEST(ObjImport, SharedCornersBecomeOneVertexAndObjectsBecomeMeshes) {
    // Negative references count back from the latest vertex: with four defined, -3 -1 -2 means 2 4
    // 3. The g line starts a new mesh just as o does, and its name may contain a space.
    const std::vector<ObjMesh> meshes = Read(R"(o First
v 0 0 0
v 1 0 0
v 0 1 0
v 1 1 0 0.5 0.25 1
f 1 2 3
f -3 -1 -2
g Second part
f 2 4 3
)");
    ASSERT_EQ(meshes.size(), 2u);
    EXPECT_EQ(meshes[0].name, "First");
    EXPECT_EQ(meshes[0].VertexCount(), 4u); // vertices 2 and 3 are shared by both faces
    EXPECT_EQ(meshes[0].indices.size(), 6u);
    EXPECT_TRUE(meshes[0].colors.empty()) << "only one of its vertices has a colour";
    EXPECT_EQ(meshes[1].name, "Second part");
    // The second mesh has its own copies of corners 2, 4 and 3. Their edges (0, 1, 0) and (-1, 0,
    // 0) have the cross product (0, 0, 1), which the mirror turns into the -1 expected below.
    EXPECT_EQ(meshes[1].VertexCount(), 3u);
    // Without normals in the file, a flat mesh gets its face normal (towards -z after the
    // mirror, i.e. towards a camera looking along +z).
    for (std::size_t v = 0; v < meshes[1].VertexCount(); ++v)
        EXPECT_EQ(meshes[1].normals[3 * v + 2], -1.0f) << v;
}

TEST(ObjImport, LargeObjectsAreSplitWhereIndicesWouldOverflow) {
    std::string text;
    // A 16-bit index reaches at most 65536 vertices, so 66000 need two meshes. The corners of each
    // triangle lie on one line, so the total below also shows that triangles without area are
    // kept.
    const int triangles = 22000; // 66000 distinct vertices
    for (int t = 0; t < triangles; ++t)
        for (int k = 0; k < 3; ++k)
            text += "v " + std::to_string(t) + " " + std::to_string(k) + " 0\n";
    // OBJ numbers vertices from 1, so triangle t uses 3t + 1 to 3t + 3 and shares none with its
    // neighbours.
    for (int t = 0; t < triangles; ++t)
        text += "f " + std::to_string(3 * t + 1) + " " + std::to_string(3 * t + 2) + " " +
                std::to_string(3 * t + 3) + "\n";
    const std::vector<ObjMesh> meshes = Read(text);
    ASSERT_EQ(meshes.size(), 2u);
    EXPECT_EQ(meshes[1].name, "mesh#2");
    std::size_t total = 0;
    for (const ObjMesh& mesh : meshes) {
        EXPECT_LE(mesh.VertexCount(), kMaxMeshVertices);
        // Indices count from the start of their own mesh, so each piece must be complete in
        // itself.
        for (std::uint16_t index : mesh.indices)
            ASSERT_LT(index, mesh.VertexCount());
        total += mesh.indices.size();
    }
    EXPECT_EQ(total, 3u * triangles);
}

TEST(ObjImport, MalformedFilesNameTheLine) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"v 0 0\n", "model.obj:1: a vertex needs"},
        {"v 0 0 zero\n", "model.obj:1: \"zero\" is not a finite number"},
        {"v 0 0 nan\n", "is not a finite number"},
        {"v 0 0 1e39\n", "is not a finite number"},
        {"v 0 0 0\n\nf 1 2\n", "model.obj:3: a face needs at least three corners"},
        {"v 0 0 0\nf 1 1 4\n", "model.obj:2: the face refers to vertex 4, but 1 are defined"},
        {"v 0 0 0\nf 1 1 -2\n", "refers to vertex -2"},
        {"v 0 0 0\nf 1 0 1\n", "\"0\" is not a vertex reference"},
        {"v 0 0 0\nf 1/1 1 1\n", "refers to texture coordinate 1, but 0 are defined"},
        {"v 0 0 0\nvn 0 0 1\nf 1//1/ 1 1\n", "is not a face corner"},
        {"v 0 0 0\nf 1/x 1 1\n", "\"x\" is not a texture coordinate reference"},
        {"# nothing\nmtllib a.mtl\n", "model.obj: the file holds no faces"},
        {"v 0 0 0\no caf\xe9\n", "model.obj:2: the name of an object or group is not UTF-8"},
    };
    for (const Case& c : cases) {
        try {
            Read(c.text);
            // Reached only when ReadObj did not throw.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const ToolError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
                << c.text << " gave: " << error.what();
        }
    }
}

TEST(ObjImport, GroupJsonBuildsAndDumpsUnchanged) {
    // The triangle's negative references find its own three vertices, the latest defined, although
    // the quad's four come before them.
    const std::vector<ObjMesh> meshes = Read(std::string(kQuad) + "o Tri\nv 0 0 0 1 0 0\n"
                                                                  "v 1 0 0 0 1 0\n"
                                                                  "v 0 1 0 0 0 1\nf -3 -2 -1\n");
    const json group = ObjMeshesToGroup(meshes, "Model");
    const json& quad = group["channels"][0];
    EXPECT_EQ((*FindBlock(quad, "VRFL"))["vertexFormat"], 0x112); // position, normal, one set
    // 0x052 is 0x040 for the colours, 0x010 for normals and 0x002 for the position: the triangle
    // has normals although the file gives it none, and no texture coordinates.
    EXPECT_EQ((*FindBlock(group["channels"][1], "VRFL"))["vertexFormat"], 0x052); // colours
    // Red 1 0 0 is written as alpha, red, green, blue, with full alpha.
    EXPECT_EQ((*FindBlock(group["channels"][1], "VCNC"))["colors"][0], "ffff0000");

    std::vector<std::string> notes;
    const Bytes file = BuildFile(group, BuildContext{});
    // Comparing whole documents means the importer must emit JSON in just the form the dump uses.
    EXPECT_EQ(DumpFile(file, &notes), group);
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(ObjMeshesToGroup(meshes, "Model")["groupGuid"], group["groupGuid"])
        << "importing the same file twice gives the same group";
}

} // namespace
