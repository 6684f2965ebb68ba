// The object data channel's arrays and accessors, its texture coordinate
// generators, offsets and scale, and its bounding boxes.
#include "ObjectDataFixture.h"

#include "ChannelList.h"

#include <cstring>
#include <numbers>
#include <string>

using namespace orvtest;

namespace {

// Spans the box (-1, -1, -1) to (1, 1, 1), so that size is 2 and the centre
// is the origin on every axis; the normals pick every branch of the
// per-vertex projections.
const MeshData kCube = {
    {{-1, -1, -1}, {1, 1, 1}, {1, 1, 0}, {-1, -1, 0}, {0, 0, 1}, {0, 0, -1}},
    {{1, 0, 0}, {0, 1, 1}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}},
};

// Flat in z: no extent along the axis that projection 0 measures u along.
const MeshData kFlat = {
    {{0, 0, 0}, {2, 0, 0}, {2, 4, 0}, {0, 4, 0}},
    {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}},
};

// Its first triangle lies in the xz plane.
const MeshData kFloor = {
    {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}},
    {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}},
};

// Returns the matrix by value so that it can be used inside an expression or passed straight to a
// call.
D3DXMATRIX Translation(float x, float y, float z) {
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, x, y, z);
    return m;
}

} // namespace

// What the graphics modules report, through a channel and through the catalogue
// entry that channel.lst stores. The mesh offers its own type to its parents,
// though its class derives from the device user.
TEST_F(ObjectDataTest, GraphicsModulesReportTheirTypes) {
    struct Case {
        Kry_Channel* channel;
        GUID type;
        const char* name;
        int reserved;
    };
    const Case cases[] = {
        {mesh, kObjectDataChannelGuid, kObjectDataChannelName, 0},
        {Graphics(), kDirectGraphicsChannelGuid, kDirectGraphicsChannelName, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Graphics() is null when the mesh found no direct graphics channel; the assertion stops
        // the test before the pointer is used.
        ASSERT_NE(c.channel, nullptr);
        ChannelListItem* entry = ext->GetChannelList()->GetItem(c.type);
        ASSERT_NE(entry, nullptr);
        // The same checks run on the live channel's answer and on the stored catalogue entry, so
        // the two cannot drift apart.
        for (const ChannelType& type : {c.channel->GetChannelType(), entry->type}) {
            EXPECT_STREQ(type.name, c.name);
            EXPECT_EQ(type.typeGuid, c.type);
            EXPECT_EQ(type.baseTypeGuid, c.type);
            EXPECT_EQ(type.versionInfo[0], 1);
            EXPECT_EQ(type.versionInfo[1], kChannelInterfaceVersion);
            EXPECT_EQ(type.versionInfo[2], 1);
            EXPECT_EQ(type.reserved, c.reserved);
        }
    }
}

// The direct graphics channel tells its device users when it goes; a mesh is
// one of them whatever type it offers its parents, or it would keep a dangling
// pointer to the channel.
TEST_F(ObjectDataTest, AMeshOutlivingTheDirectGraphicsChannelForgetsIt) {
    ASSERT_NE(Graphics(), nullptr);
    // Releasing the group destroys the direct graphics channel while the mesh lives on. The
    // assertion before it makes sure there was a link to lose.
    Graphics()->GetChannelGroup()->Release();
    EXPECT_EQ(mesh->GetDirectGraphics(), nullptr);
}

TEST_F(ObjectDataTest, IndicesStayInRangeAndReportTheRest) {
    // With a count of 0 the call answers true and stays silent, unlike an index outside a
    // non-empty array further down.
    EXPECT_TRUE(mesh->SetIndex(5, 0)) << "no indices and a count of 0: nothing to store into";
    EXPECT_EQ(mesh->GetIndexes(0), 0);
    EXPECT_TRUE(sink.messages.empty());

    mesh->SetIndexCount(3);
    EXPECT_TRUE(mesh->SetIndex(7, 2));
    EXPECT_EQ(mesh->GetIndexes(2), 7);
    EXPECT_EQ(mesh->GetIndexes(3), 0);
    // The count is 3, so 3 is the first position past the end and -1 the first below the start.
    // Both are refused with a message that names the position.
    for (int position : {3, -1}) {
        sink.messages.clear();
        EXPECT_FALSE(mesh->SetIndex(5, position));
        EXPECT_EQ(sink.Texts(), std::vector<std::string>{"SetIndex index our of range!! :  " +
                                                         std::to_string(position)});
    }

    mesh->SetVertexCount(4);
    mesh->SetVertexPosition(D3DXVECTOR3(1, 2, 3), 1);
    // The new count is smaller, but vertex 1 would still fit. Its position is dropped all the
    // same, so a caller has to set the count before filling in vertices.
    mesh->SetVertexCount(2);
    EXPECT_FALSE(mesh->GetVertexPositionUse()) << "a new vertex count discards the vertices";
    EXPECT_EQ(mesh->GetVertexCount(), 2);
    EXPECT_EQ(mesh->GetIndexes(2), 7) << "but keeps the indices";
}

TEST_F(ObjectDataTest, VertexAttributesOutsideTheArraysReadAsZero) {
    mesh->SetVertexCount(2);
    EXPECT_FALSE(mesh->GetVertexNormalUse());
    // An out-of-range vertex still creates the array and answers true.
    EXPECT_TRUE(mesh->SetVertexNormal(D3DXVECTOR3(1, 1, 1), 2));
    EXPECT_TRUE(mesh->GetVertexNormalUse());
    // The rejected write created the array, and its elements start out as zero.
    EXPECT_EQ(mesh->GetVertexNormals(0), D3DXVECTOR3(0, 0, 0));
    EXPECT_TRUE(mesh->SetVertexColor(0xFF102030, 1));
    EXPECT_EQ(mesh->GetVertexColor(1), 0xFF102030u);
    EXPECT_EQ(mesh->GetVertexColor(2), 0u);
    // Texture sets get their arrays independently: filling set 2 creates neither set 0 nor set 1.
    EXPECT_TRUE(mesh->SetVertexTUCoord(2, D3DXVECTOR2(0.5f, 0.25f), 1));
    EXPECT_EQ(mesh->GetVertexTUV(2, 1), D3DXVECTOR2(0.5f, 0.25f));
    EXPECT_FALSE(mesh->GetVertexTUUse(1));

    // Valid sets are 0 to 2, so these are the nearest values outside. Writes are dropped, and
    // reads answer with defaults instead of touching memory next to the arrays.
    for (int set : {-1, 3}) {
        EXPECT_FALSE(mesh->SetVertexTUCoord(set, D3DXVECTOR2(1, 1), 0));
        EXPECT_EQ(mesh->GetVertexTUV(set, 0), D3DXVECTOR2(0, 0));
        EXPECT_FALSE(mesh->GetVertexTUUse(set));
        // -1 tells a missing set apart from mode 0, which is a real mapping mode.
        EXPECT_EQ(mesh->GetTextureMapping(set), -1);
        mesh->SetTextureTransform(set, 2);
        EXPECT_EQ(mesh->GetTextureTransform(set), 0);
        VertTUVOffset changed;
        // Differs from the default scale of 1, so that a write that got through would be seen when
        // the offset is read back.
        changed.scaleU = 3;
        mesh->SetTUVOffSet(set, changed);
        const VertTUVOffset offset = mesh->GetTUVOffSet(set);
        EXPECT_EQ(offset.scaleU, 1.0f);
        EXPECT_EQ(offset.scaleV, 1.0f);
        EXPECT_EQ(offset.offsetU, 0.0f);
    }
}

TEST_F(ObjectDataTest, ReleaseEmptiesTheMeshButKeepsItsSettings) {
    Fill(mesh, kCube);
    mesh->SetIndexCount(3);
    mesh->SetIndex(1, 0);
    // Type 2 differs from the 4 expected after Release, so the check shows that the type is reset,
    // whereas the transform and mapping set next must survive.
    mesh->SetPolygonType(2);
    mesh->SetTextureTransform(1, 2);
    mesh->MapTexture(0, 9, false);
    mesh->Release();
    EXPECT_EQ(mesh->GetVertexCount(), 0);
    EXPECT_EQ(mesh->GetIndexCount(), 0);
    EXPECT_EQ(mesh->GetPolygonType(), 4);
    EXPECT_FALSE(mesh->GetVertexPositionUse() || mesh->GetVertexNormalUse() ||
                 mesh->GetVertexTUUse(0));
    EXPECT_EQ(mesh->GetTextureTransform(1), 2);
    EXPECT_EQ(mesh->GetTextureMapping(0), 9);
}

// One vertex of one mesh under one mapping mode, with the coordinate it should get. The mesh is
// held by pointer, which works because the meshes are constants that live as long as the program.
struct GeneratorCase {
    const char* name;
    const MeshData* data;
    int mode;
    int vertex;
    D3DXVECTOR2 expected;
};

TEST_F(ObjectDataTest, GeneratorsProjectTheBoxOntoTheTexture) {
    const float kTurn = 1.0f; // u of a normal along +x, a whole turn round y
    // The planar modes divide the distance from the box minimum by the box size and turn v upside
    // down. For planar x, vertex 0 at y = -1 gets v = 1 - 0 / 2 = 1. The cubic mode picks its
    // plane from the normal and negates v instead: vertex 2 at (1, 1, 0) gets u = (0 + 1) / 2 =
    // 0.5 and v = -(1 + 1) / 2 = -1.
    const GeneratorCase cases[] = {
        {"planar x", &kCube, 0, 0, {0, 1}},
        {"planar x, far corner", &kCube, 0, 1, {1, 0}},
        {"planar y", &kCube, 1, 1, {1, 0}},
        {"planar z", &kCube, 2, 2, {1, 0}},
        {"planar z", &kCube, 2, 3, {0, 1}},
        {"cubic, x dominant", &kCube, 3, 0, {0, 0}},
        {"cubic, tie of z and y goes to z", &kCube, 3, 1, {1, -1}},
        {"cubic, tie of x and y goes to x", &kCube, 3, 2, {0.5f, -1}},
        {"cubic, y dominant", &kCube, 3, 3, {0, -0.5f}},
        {"sphere, normal up", &kCube, 4, 3, {0.75f, 0}},
        {"sphere, normal +z", &kCube, 4, 4, {0.25f, 0.5f}},
        {"sphere, normal -x", &kCube, 4, 5, {0.5f, 0.5f}},
        {"cylinder, normal up", &kCube, 5, 3, {0.75f, 1}},
        {"cylinder, normal +x", &kCube, 5, 0, {kTurn, 1}},
        {"whole object, first triangle in xz", &kFloor, 6, 1, {1, 1}},
        {"whole object, first triangle in xz", &kFloor, 6, 2, {0, 0}},
        // No extent on an axis: that axis contributes nothing, so the
        // coordinate is the box centre's (0.5) or the box minimum's (0).
        {"planar x of a flat object", &kFlat, 0, 2, {0.5f, 0}},
        {"cubic x of a flat object", &kFlat, 3, 2, {0, -1}},
    };
    for (const GeneratorCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", vertex " + std::to_string(c.vertex));
        // Filling sets the vertex count anew, which discards the previous case's arrays, so each
        // case starts from coordinates of (0, 0).
        Fill(mesh, *c.data);
        mesh->MapTexture(0, c.mode, true);
        EXPECT_EQ(mesh->GetTextureMapping(0), c.mode);
        ExpectNear(mesh->GetVertexTUV(0, static_cast<unsigned long>(c.vertex)), c.expected);
    }
}

TEST_F(ObjectDataTest, GeneratorsNeedTheirArrays) {
    // Without normals the normal-based modes change nothing; without a
    // coordinate array no mode creates one.
    MeshData noNormals{kCube.positions, {}};
    for (int mode : {3, 4, 5, 6}) {
        // Refilled for each mode, so that a change made by one mode could not be hidden or carried
        // over by the next.
        Fill(mesh, noNormals);
        mesh->SetVertexTUCoord(0, D3DXVECTOR2(0.3f, 0.7f), 1);
        mesh->MapTexture(0, mode, false);
        EXPECT_EQ(mesh->GetVertexTUV(0, 1), D3DXVECTOR2(0.3f, 0.7f)) << "mode " << mode;
    }
    // Zero texture sets leave the mesh without any coordinate array. The mode is still stored,
    // although there is nothing to generate into.
    Fill(mesh, kCube, 0);
    mesh->MapTexture(1, 2, false);
    EXPECT_EQ(mesh->GetTextureMapping(1), 2);
    EXPECT_FALSE(mesh->GetVertexTUUse(1));

    // Two positions with three normals: Fill loops over the positions, so the surplus normal is
    // ignored.
    Fill(mesh, {{kFloor.positions[0], kFloor.positions[1]}, kFloor.normals});
    mesh->SetVertexTUCoord(0, D3DXVECTOR2(0.3f, 0.7f), 1);
    // Calls the generator directly instead of through MapTexture, so the generator itself has to
    // cope with too few vertices.
    mesh->CubicTexture(0, true);
    EXPECT_EQ(mesh->GetVertexTUV(0, 1), D3DXVECTOR2(0.3f, 0.7f)) << "two vertices: no triangle";
}

TEST_F(ObjectDataTest, ModeOutsideTheGeneratorsKeepsCoordinatesAndResetsOffsets) {
    Fill(mesh, kCube);
    mesh->SetVertexTUCoord(0, D3DXVECTOR2(0.3f, 0.7f), 1);
    VertTUVOffset offset;
    offset.offsetU = 0.5f;
    // Shifts u from 0.3 to -0.2 at once and records the shift as applied.
    mesh->SetTUVOffSet(0, offset);
    // Mode 9 regenerates nothing, so the shifted -0.2 stays in the array while both the requested
    // and the applied offset go back to 0. From then on the shifted value is the coordinate.
    mesh->MapTexture(0, 9, true);
    EXPECT_EQ(mesh->GetTextureMapping(0), 9);
    EXPECT_EQ(mesh->GetTUVOffSet(0).offsetU, 0.0f);
    EXPECT_EQ(mesh->GetTUVOffSet(0).appliedOffsetU, 0.0f);
    ExpectNear(mesh->GetVertexTUV(0, 1), D3DXVECTOR2(0.3f - 0.5f, 0.7f));
}

TEST_F(ObjectDataTest, ScaleAndOffsetApplyToGeneratedCoordinatesOnce) {
    Fill(mesh, kCube);
    mesh->MapTexture(0, 2, true); // vertex 2: (1, 0)
    VertTUVOffset offset;
    offset.offsetU = 0.25f;
    offset.offsetV = 0.5f;
    offset.scaleU = 2.0f;
    offset.scaleV = 3.0f;
    // The second round must give the same result as the first. Mode 2 can generate the coordinates
    // again, so scale and offset start from fresh values instead of adding up.
    for (int round = 0; round < 2; ++round) {
        mesh->SetTUVOffSet(0, offset);
        // The offset is subtracted from u but added to v: 1 * 2 - 0.25 = 1.75 and 0 * 3 + 0.5 =
        // 0.5.
        ExpectNear(mesh->GetVertexTUV(0, 2), D3DXVECTOR2(1 * 2.0f - 0.25f, 0 * 3.0f + 0.5f));
        ExpectNear(mesh->GetVertexTUV(0, 3), D3DXVECTOR2(0 * 2.0f - 0.25f, 1 * 3.0f + 0.5f));
    }
    const VertTUVOffset applied = mesh->GetTUVOffSet(0);
    EXPECT_EQ(applied.appliedOffsetU, 0.25f);
    EXPECT_EQ(applied.appliedOffsetV, 0.5f);
    // Remapping goes the same way as setting the offset, so it must not scale or shift a second
    // time.
    mesh->RemapTexture();
    ExpectNear(mesh->GetVertexTUV(0, 2), D3DXVECTOR2(1.75f, 0.5f));
}

TEST_F(ObjectDataTest, ScaleCompoundsOnCoordinatesThatAreNotGenerated) {
    Fill(mesh, kCube);
    mesh->SetVertexTUCoord(0, D3DXVECTOR2(0.5f, 0.25f), 1);
    VertTUVOffset offset;
    // The offsets stay 0, so only the scale acts. Doubling 0.5 is exact in floating point, which
    // allows the comparisons without a tolerance.
    offset.scaleU = 2.0f;
    mesh->SetTUVOffSet(0, offset); // mode 7 since construction
    EXPECT_EQ(mesh->GetVertexTUV(0, 1).x, 1.0f);
    // Mode 7 has no generator to restore the original value, so each call multiplies what is
    // stored: 0.5 becomes 1, then 2, then 4. A caller who repeats the call changes the mesh each
    // time.
    mesh->RemapTexture();
    EXPECT_EQ(mesh->GetVertexTUV(0, 1).x, 2.0f);
    mesh->SetTUVOffSet(0, offset);
    EXPECT_EQ(mesh->GetVertexTUV(0, 1).x, 4.0f);
    EXPECT_EQ(mesh->GetVertexTUV(0, 1).y, 0.25f);
}

TEST_F(ObjectDataTest, NormalizeStretchesEachRangeToOneAndKeepsAFlatOne) {
    mesh->SetVertexCount(3);
    // v runs from -2 to 2, so 0 becomes (0 + 2) / 4 = 0.5. u has no range at all, and dividing by
    // it would be a division by zero, so it keeps its 0.3.
    const D3DXVECTOR2 uv[] = {{0.3f, -2}, {0.3f, 0}, {0.3f, 2}};
    for (int v = 0; v < 3; ++v)
        mesh->SetVertexTUCoord(1, uv[v], v);
    mesh->NormalizeTexture(1);
    ExpectNear(mesh->GetVertexTUV(1, 0), D3DXVECTOR2(0.3f, 0));
    ExpectNear(mesh->GetVertexTUV(1, 1), D3DXVECTOR2(0.3f, 0.5f));
    ExpectNear(mesh->GetVertexTUV(1, 2), D3DXVECTOR2(0.3f, 1));
}

TEST_F(ObjectDataTest, BoundingBoxOfPositionsAndOfMeshesWithoutThem) {
    // Never had vertices, and vertices without positions: the zero box.
    ExpectNear(mesh->GetBoundingBoxMin(), D3DXVECTOR3(0, 0, 0));
    ExpectNear(mesh->GetBoundingBoxMax(), D3DXVECTOR3(0, 0, 0));
    // Five vertices are counted, but no position array exists, so the calculation has nothing to
    // read and must still give the zero box.
    mesh->SetVertexCount(5);
    mesh->CalculateBoundingBox();
    ExpectNear(mesh->GetBoundingBoxMin(), D3DXVECTOR3(0, 0, 0));
    ExpectNear(mesh->GetBoundingBoxMax(), D3DXVECTOR3(0, 0, 0));

    // CalculateBoundingBox is not called after filling: the getters have to deliver the box of the
    // new positions by themselves.
    Fill(mesh, kFlat);
    ExpectNear(mesh->GetBoundingBoxMin(), D3DXVECTOR3(0, 0, 0));
    ExpectNear(mesh->GetBoundingBoxMax(), D3DXVECTOR3(2, 4, 0));
    // Starts from values that the box does not contain, so an output left unwritten would be
    // noticed.
    D3DXVECTOR3 min(9, 9, 9), max(9, 9, 9);
    mesh->MakeObjectSizeBoundrys(min, max);
    ExpectNear(max, D3DXVECTOR3(2, 4, 0));
}

TEST_F(ObjectDataTest, TransformedBoxEnclosesTheTurnedBoxAndIsCachedUntilEitherChanges) {
    Fill(mesh, kCube);
    D3DXMATRIX turn;
    D3DXMatrixRotationZ(&turn, std::numbers::pi_v<float> / 4);
    // Vectors are multiplied from the left, so the turn comes first and the shift second. The
    // other way round, the shift would be turned too, and the centre would end up near (7.07,
    // 7.07).
    const D3DXMATRIX m = turn * Translation(10, 0, 0);
    const float r = std::sqrt(2.0f);
    BoundingBox box = mesh->GetObjectTransformedMinMaxBox(m);
    // A turn by 45 degrees puts the box's upright edges at a distance of sqrt(2) along x and y, so
    // x runs from about 8.59 to 11.41. All eight corners matter: the minimum and maximum corners
    // alone both land on x = 10 and would give a box without width.
    ExpectNear(box.min, D3DXVECTOR3(10 - r, -r, -1));
    ExpectNear(box.max, D3DXVECTOR3(10 + r, r, 1));

    // The same matrix answers from the cache; a new object box replaces it.
    mesh->SetVertexPosition(D3DXVECTOR3(5, 5, 5), 1);
    box = mesh->GetObjectTransformedMinMaxBox(m);
    ExpectNear(box.max, D3DXVECTOR3(10 + r, r, 1));
    // Moving a vertex does not refresh the object box; this call does. The maximum is then (5, 5,
    // 5), which the shift by 1 takes to (6, 5, 5).
    mesh->CalculateBoundingBox();
    box = mesh->GetObjectTransformedMinMaxBox(Translation(1, 0, 0));
    ExpectNear(box.max, D3DXVECTOR3(6, 5, 5));
    mesh->SetVertexPosition(D3DXVECTOR3(7, 5, 5), 1);
    // The matrix below equals the previous one, so only the changed object box can make the cached
    // result stale. Without that check the answer would still be 6 instead of 7 + 1 = 8.
    mesh->CalculateBoundingBox();
    box = mesh->GetObjectTransformedMinMaxBox(Translation(1, 0, 0));
    ExpectNear(box.max, D3DXVECTOR3(8, 5, 5));

    mesh->SetWorldMatrix(Translation(0, 2, 0));
    // The overload without an argument uses the mesh's world matrix, which lifts the minimum y
    // from -1 to 1.
    box = mesh->GetObjectTransformedMinMaxBox();
    ExpectNear(box.min, D3DXVECTOR3(-1, 1, -1));
    mesh->Release();
    Fill(mesh, kFlat);
    // The world matrix is the same as before Release, so a cache that survived would return the
    // old box. The flat mesh's maximum (2, 4, 0) has to come out as (2, 6, 0).
    box = mesh->GetObjectTransformedMinMaxBox();
    SCOPED_TRACE("computed afresh after Release");
    ExpectNear(box.max, D3DXVECTOR3(2, 6, 0));
}
