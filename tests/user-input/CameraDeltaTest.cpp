// The camera-relative mouse deltas with the real direct graphics channel: the mouse movement of
// the frame becomes a displacement along the camera's own axes, of which the world x and z are
// answered.
#include "GraphicsChannelTest.h"
#include "InputState.h"
#include "Ixo_DX8_DirectInputManager.h"
#include "Ixo_DX8_UserInput.h"

#include <numbers>

using namespace orvtest;

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

class CameraDeltaTest : public GraphicsChannelTest {
protected:
    CameraDeltaTest() { InputState::Get().Reset(); }
    ~CameraDeltaTest() override { InputState::Get().Reset(); }
};

// The view matrix of a camera at `eye` turned by `yaw` about the vertical and `pitch` about
// its own x axis: the inverse of the camera's placement.
D3DXMATRIX ViewOf(float yaw, float pitch, const D3DXVECTOR3& eye) {
    D3DXMATRIX turn, tilt, place, world, view;
    D3DXMatrixRotationY(&turn, yaw);
    D3DXMatrixRotationX(&tilt, pitch);
    D3DXMatrixTranslation(&place, eye.x, eye.y, eye.z);
    world = tilt * turn * place;
    D3DXMatrixInverse(&view, nullptr, &world);
    return view;
}

TEST_F(CameraDeltaTest, MouseMovementFollowsTheCameraAxes) {
    Ixo_DX8_DirectGraphicsChannel* graphics = DirectGraphics();
    ASSERT_NE(graphics, nullptr);
    IDirect3DDevice8* device = graphics->GetDirect3dDevice();
    ASSERT_NE(device, nullptr);
    auto* channel = CreateAs<Ixo_DX8_UserInput>(kUserInputChannelGuid);
    ASSERT_NE(channel, nullptr);

    D3DXMATRIX singular;
    std::memset(&singular, 0, sizeof singular);
    const struct {
        const char* camera;
        D3DXMATRIX view;
        int moveX, moveY;
        float x, z;
    } cases[] = {
        // Right is +x, a negative vertical movement is forward (+z); 20 units make one.
        {"unturned", ViewOf(0, 0, {0, 0, 0}), 10, -20, 0.5f, 1.0f},
        {"unturned, moved away (the position does not count)", ViewOf(0, 0, {5, -7, 300}), 10, -20,
         0.5f, 1.0f},
        {"turned right a quarter: forward is +x, right is -z", ViewOf(kPi / 2, 0, {1, 2, 3}), 10,
         -20, 1.0f, -0.5f},
        {"turned round", ViewOf(kPi, 0, {0, 0, 0}), 10, -20, -0.5f, -1.0f},
        // Looking 60 degrees down: forward keeps half its length on the ground.
        {"looking down", ViewOf(0, kPi / 3, {0, 0, 0}), 0, -20, 0.0f, 0.5f},
        {"without an inverse", singular, 10, -20, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(device->SetTransform(D3DTS_VIEW, &c.view), D3D_OK);
        InputState::Get().MoveMouse(c.moveX, c.moveY);
        NextFrame();
        EXPECT_NEAR(channel->GetCameraRelativeDeltaX(), c.x, 1e-5f) << c.camera;
        EXPECT_NEAR(channel->GetCameraRelativeDeltaY(), c.z, 1e-5f) << c.camera;
    }

    // Editing mode ignores input for the other queries, not for these.
    auto* manager = static_cast<Ixo_DX8_DirectInputManager*>(
        engine.GetUniqueChannel(kDirectInputManagerGuid, nullptr));
    ASSERT_NE(manager, nullptr);
    manager->SetUpdateMode(Ixo_DX8_DirectInputManager::kUpdateEdit);
    const D3DXMATRIX unturned = ViewOf(0, 0, {0, 0, 0});
    ASSERT_EQ(device->SetTransform(D3DTS_VIEW, &unturned), D3D_OK);
    InputState::Get().MoveMouse(-40, 0);
    NextFrame();
    EXPECT_NEAR(channel->GetCameraRelativeDeltaX(), -2.0f, 1e-5f);
    EXPECT_TRUE(channel->GetIfNoUpdate());
}

} // namespace
