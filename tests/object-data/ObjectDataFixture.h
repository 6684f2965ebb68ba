#pragma once
// A fresh object data channel, made by its module in a temporary installation,
// and helpers that fill it with small meshes.
#include "GraphicsTypes.h"
#include "InstalledModules.h"
#include "Ixo_DX8_ObjectDataChannel.h"

#include <cmath>
#include <vector>

namespace orvtest {

struct MeshData {
    std::vector<D3DXVECTOR3> positions;
    std::vector<D3DXVECTOR3> normals;
};

class ObjectDataTest : public InstalledModulesTest {
protected:
    void SetUp() override {
        mesh = NewMesh();
        ASSERT_NE(mesh, nullptr) << "the object data module is not installed";
    }

    Ixo_DX8_ObjectDataChannel* NewMesh(Kry_ChannelGroup* into = nullptr) {
        return CreateAs<Ixo_DX8_ObjectDataChannel>(kObjectDataChannelGuid, false, into);
    }

    // Replaces the vertices; every texture set gets (0, 0) coordinates so
    // that the generators have an array to fill.
    static void Fill(Ixo_DX8_ObjectDataChannel* target, const MeshData& data, int textureSets = 1) {
        target->SetVertexCount(static_cast<int>(data.positions.size()));
        for (std::size_t i = 0; i < data.positions.size(); ++i) {
            const int v = static_cast<int>(i);
            target->SetVertexPosition(data.positions[i], v);
            if (i < data.normals.size()) target->SetVertexNormal(data.normals[i], v);
            for (int set = 0; set < textureSets; ++set)
                target->SetVertexTUCoord(set, D3DXVECTOR2(0, 0), v);
        }
    }

    Ixo_DX8_ObjectDataChannel* mesh = nullptr;
};

inline void ExpectNear(const D3DXVECTOR2& actual, const D3DXVECTOR2& expected,
                       float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
}

inline void ExpectNear(const D3DXVECTOR3& actual, const D3DXVECTOR3& expected,
                       float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

} // namespace orvtest
