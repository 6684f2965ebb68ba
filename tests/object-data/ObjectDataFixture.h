#pragma once
// A fresh object data channel, made by its module in a temporary installation,
// whose engine has a headless window and the software device behind a recording
// device, and helpers that fill it with small meshes.
#include "GraphicsTypes.h"
#include "InstalledModules.h"
#include "Ixo_DX8_DirectGraphicsChannel.h"
#include "Ixo_DX8_ObjectDataChannel.h"
#include "RecordingDevice.h"
#include "Time.h"
#include "Window.h"

#include <cmath>
#include <vector>

namespace orvtest {

struct MeshData {
    std::vector<D3DXVECTOR3> positions;
    std::vector<D3DXVECTOR3> normals;
};

// What the channels draw on: a base of the fixture, so that the window and the
// factory outlive the engine and the channels it releases.
// The clock stands still, so that the direct graphics channel's attempts to
// restore a missing device are throttled to one.
struct RecordedDeviceSetup {
    RecordedDeviceSetup() { UseFixedTickCount(100000); }
    ~RecordedDeviceSetup() { UseSystemTickCount(); }
    RecordedDeviceSetup(const RecordedDeviceSetup&) = delete;
    RecordedDeviceSetup& operator=(const RecordedDeviceSetup&) = delete;

    std::shared_ptr<DeviceRecord> record = std::make_shared<DeviceRecord>();
    std::shared_ptr<D3DFaultPlan> plan = std::make_shared<D3DFaultPlan>();
    RecordingFactoryGuard factory{record, plan};
    PlatformWindow window{64, 48};
};

class ObjectDataTest : public RecordedDeviceSetup, public InstalledModulesTest {
protected:
    ObjectDataTest() { ext->SetWindowHandle(&window); }

    void SetUp() override {
        mesh = NewMesh();
        ASSERT_NE(mesh, nullptr) << "the object data module is not installed";
        sink.messages.clear();
    }

    Ixo_DX8_DirectGraphicsChannel* Graphics() { return mesh->GetDirectGraphics(); }
    IDirect3DDevice8* Device() { return Graphics() ? Graphics()->GetDirect3dDevice() : nullptr; }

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
