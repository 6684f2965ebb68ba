/*
 * Builds the pieces of a collision scene out of engine channels and reports any that cannot be
 * made. Floor and wall meshes both go through NewMesh, and NewObject wraps each mesh in a part
 * before linking it to the object. A channel that cannot be created is recorded as a non-fatal
 * failure and returned as null, so callers check the pointer before using it. The fixture's
 * constructor sees to a needed module first, so that test bodies can create meshes straight away.
 */
#include "SceneFixture.h"

#include "ChannelList.h"

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace orvtest {

void ExpectNear(const D3DXVECTOR3& actual, const D3DXVECTOR3& expected, float tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

SceneTest::SceneTest() {
    InstallStandIn("4189B74A-C0C6-40A0-9D5B-8E971AB46D48.dll");
}

bool SceneTest::InstallStandIn(const std::string& moduleFile) {
    if (IsInstalled(moduleFile)) return true;
    const fs::path standIn = fs::path(ORVANE_TEST_MODULE_DIR) / moduleFile;
    const fs::path target = fs::path(install.Path()) / "channels" / moduleFile;
    std::error_code error;
    // No overwrite option is given, so an existing target counts as an error. The error_code
    // overload reports it here instead of throwing.
    fs::copy_file(standIn, target, error);
    if (error) {
        ADD_FAILURE() << "the stand-in " << standIn << " could not be installed";
        return false;
    }
    // A local copy of the path, because the call below is handed a writable character buffer.
    std::string file = target.string();
    if (ChannelList* list = ext->GetChannelList()) list->AddItemFromFile(file.data());
    return false;
}

Ixo_DX8_ObjectDataChannel* SceneTest::NewMesh(const std::vector<D3DXVECTOR3>& positions,
                                              const std::vector<unsigned short>& indices,
                                              int polygonType) {
    auto* mesh = CreateAs<Ixo_DX8_ObjectDataChannel>(kObjectDataChannelGuid);
    EXPECT_NE(mesh, nullptr);
    if (!mesh) return nullptr;
    // Each count is set before its elements, so that the indices written in the loops are within
    // the mesh's size.
    mesh->SetVertexCount(static_cast<int>(positions.size()));
    for (int i = 0; i < static_cast<int>(positions.size()); ++i)
        mesh->SetVertexPosition(positions[i], i);
    mesh->SetIndexCount(static_cast<int>(indices.size()));
    for (int i = 0; i < static_cast<int>(indices.size()); ++i)
        mesh->SetIndex(indices[i], i);
    mesh->SetPolygonType(polygonType);
    // Comes last because the box depends on the positions filled in above.
    mesh->CalculateBoundingBox();
    return mesh;
}

Ixo_DX8_ObjectDataChannel* SceneTest::NewFloorMesh(const D3DXVECTOR3& c, float half) {
    // Clockwise seen from above, so the triangles face up.
    return NewMesh({{c.x - half, c.y, c.z - half},
                    {c.x - half, c.y, c.z + half},
                    {c.x + half, c.y, c.z + half},
                    {c.x + half, c.y, c.z - half}},
                   {0, 1, 2, 0, 2, 3});
}

// The corners run so that (1 - 0) x (2 - 0) points along +x; reversing the order would turn the
// wall around.
Ixo_DX8_ObjectDataChannel* SceneTest::NewWallMesh(float x, float half) {
    return NewMesh({{x, -half, -half}, {x, half, -half}, {x, half, half}, {x, -half, half}},
                   {0, 1, 2, 0, 2, 3});
}

// A null mesh is allowed and gives a part with link 0 left empty.
Kry_Channel* SceneTest::NewPart(Ixo_DX8_ObjectDataChannel* mesh) {
    Kry_Channel* part = Create(kObjectPartChannelGuid);
    EXPECT_NE(part, nullptr);
    if (part && mesh) {
        EXPECT_EQ(part->SetChild(mesh, -1, 0), 0);
    }
    return part;
}

Ixo_DX8_ObjectChannel* SceneTest::NewObject(const std::vector<Ixo_DX8_ObjectDataChannel*>& meshes) {
    auto* object = CreateAs<Ixo_DX8_ObjectChannel>(kObjectChannelGuid);
    EXPECT_NE(object, nullptr);
    if (!object) return nullptr;
    // Parts are appended in the order of the meshes, null ones included, so part n belongs to
    // meshes[n] as long as every part can be created.
    for (Ixo_DX8_ObjectDataChannel* mesh : meshes)
        if (Kry_Channel* part = NewPart(mesh)) object->SetChild(part, -1, 1);
    return object;
}

Ixo_DX8_CollisionResponce* SceneTest::NewResponder() {
    auto* responder = CreateAs<Ixo_DX8_CollisionResponce>(kCollisionResponseChannelGuid);
    EXPECT_NE(responder, nullptr);
    return responder;
}

} // namespace orvtest
