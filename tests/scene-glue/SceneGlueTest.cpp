// The channels that make a scene of a project: the render channel that runs a
// frame, the camera that sets the view and the light. They run on the software
// device, so that a frame can be looked at in the window it was presented to.
#include "BaseTypes.h"
#include "ChannelInternal.h"
#include "DebugMessage.h"
#include "GraphicsChannelTest.h"
#include "Ixo_DX8_CameraChannel.h"
#include "Ixo_DX8_LightChannel.h"
#include "Ixo_DX8_RenderChannel.h"
#include "Ixo_FloatChannel.h"
#include "Ixo_MatrixChannel.h"
#include "Ixo_VectorChannel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using orvtest::TestChannel;

// TestChannel objects live on a test's stack and are linked into the render channel by address, so
// a test takes them out with RemoveChild before it returns. Channels made with CreateAs are not
// freed here.
class SceneGlueTest : public orvtest::GraphicsChannelTest {
protected:
    SceneGlueTest() : GraphicsChannelTest(D3DBackend::Software) {}

    // Gives null when the channel cannot be created, and sets the value only on a channel that
    // exists. Several tests hand the result straight to SetChild.
    Ixo_VectorChannel* MakeVector(const D3DXVECTOR3& value) {
        auto* vector = CreateAs<Ixo_VectorChannel>(kVectorChannelGuid);
        if (vector) vector->SetVector(value);
        return vector;
    }
};

// Two hooked children note when they run and whether a scene is open at that moment. The pixels
// then show the clear colour and the window's counter shows the presents, so one CallChannel is
// checked from clear to present.
TEST_F(SceneGlueTest, RenderClearsDrawsTheSceneInOrderAndPresents) {
    auto* render = CreateAs<Ixo_DX8_RenderChannel>(kRenderChannelGuid);
    ASSERT_NE(render, nullptr);
    std::vector<std::string> calls;
    TestChannel first, second;
    for (TestChannel* child : {&first, &second}) {
        // The loop variable child is captured by value, because it changes with the next pass.
        // calls and first are captured by reference, which holds because the hooks run only while
        // this test's locals exist.
        child->onCall = [this, &calls, &first, child](TestChannel&) {
            // Drawing nothing is accepted only between BeginScene and EndScene.
            IDirect3DDevice8* device = DirectGraphics()->GetDirect3dDevice();
            const float vertex[3] = {0, 0, 0};
            device->SetVertexShader(D3DFVF_XYZ);
            // The primitive count is 0, so the call's result tells whether a scene is open while
            // no pixel changes. The corners checked later therefore still hold the bare clear
            // colour.
            const bool inScene =
                SUCCEEDED(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 0, vertex, sizeof vertex));
            calls.push_back(std::string(child == &first ? "first" : "second") +
                            (inScene ? " in scene" : " outside"));
        };
    }
    // Linking first before second fixes the order expected below: children of the scene link are
    // called in the order in which they were added.
    ASSERT_GE(render->SetChild(&first, -1, Ixo_DX8_RenderChannel::kSceneLink), 0);
    ASSERT_GE(render->SetChild(&second, -1, Ixo_DX8_RenderChannel::kSceneLink), 0);

    struct Case {
        D3DXVECTOR3 colour;
        std::uint32_t pixel;
    };
    // Channels scale to 255 and round: 0.5 gives 127.5, so 0x80; 0.25 gives 63.75, so 0x40; 1.0
    // gives 0xFF. In the second case 2.0 is held at 0xFF, while -1.0 and NaN both become 0.
    const Case cases[] = {
        {{0.5f, 0.25f, 1.0f}, 0x8040FFu}, {{2.0f, -1.0f, NAN}, 0xFF0000u}, // clamped, not wrapped
    };
    auto* colour = MakeVector({0, 0, 0});
    ASSERT_GE(render->SetChild(colour, -1, Ixo_DX8_RenderChannel::kClearColourLink), 0);
    for (const Case& c : cases) {
        calls.clear();
        colour->SetVector(c.colour);
        // Taken anew in each pass, so the check below asks for exactly one present per
        // CallChannel, whatever was presented before.
        const std::uint64_t presents = window.GetPresentCount();
        render->CallChannel();
        EXPECT_EQ(window.GetPresentCount(), presents + 1);
        // Two pixels far apart are read, so that a clear covering just a part of the window would
        // show.
        EXPECT_EQ(Pixel(0, 0), c.pixel);
        EXPECT_EQ(Pixel(319, 199), c.pixel);
        EXPECT_EQ(calls, (std::vector<std::string>{"first in scene", "second in scene"}));
        NextFrame();
    }
    // The render channel outlives first and second, which are destroyed when this test returns.
    // Without the removal it would keep links to dead objects.
    channelInternal.RemoveChild(render, &first);
    channelInternal.RemoveChild(render, &second);
}

TEST_F(SceneGlueTest, RenderSkipsTheFrameWithoutADevice) {
    // The failure is planned before the render channel exists, so that a device it asks for is
    // refused from the start.
    plan->createDevice = D3DERR_NOTAVAILABLE;
    auto* render = CreateAs<Ixo_DX8_RenderChannel>(kRenderChannelGuid);
    ASSERT_NE(render, nullptr);
    TestChannel child;
    int calls = 0;
    child.onCall = [&calls](TestChannel&) { ++calls; };
    ASSERT_GE(render->SetChild(&child, -1, Ixo_DX8_RenderChannel::kSceneLink), 0);
    render->CallChannel();
    AdvanceTickCount(5000); // a restore attempt, which fails as well
    render->CallChannel();
    // Scene children may run only when there is a device: hooks like those in this file use the
    // device pointer without checking it. A skipped frame therefore calls no child and presents
    // nothing.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(window.GetPresentCount(), 0u);
    channelInternal.RemoveChild(render, &child);
}

// Walks the device through the two states Direct3D reports after a loss. The plan's
// cooperativeLevel decides what the device answers, and counts.reset tells whether the render
// channel tried to reset it.
TEST_F(SceneGlueTest, RenderResetsADeviceThatWasLostAndCanBeReset) {
    auto* render = CreateAs<Ixo_DX8_RenderChannel>(kRenderChannelGuid);
    ASSERT_NE(render, nullptr);
    render->CallChannel();
    // Counted after one normal frame, so that resets made while the device was being set up do not
    // disturb the comparisons.
    const unsigned resets = plan->counts.reset;
    // D3DERR_DEVICELOST means that the device cannot be reset yet, so the frame must pass without
    // an attempt.
    plan->cooperativeLevel = D3DERR_DEVICELOST;
    render->CallChannel();
    EXPECT_EQ(plan->counts.reset, resets);
    // D3DERR_DEVICENOTRESET means that the lost device is ready to be reset. One frame must then
    // make exactly one reset.
    plan->cooperativeLevel = D3DERR_DEVICENOTRESET;
    render->CallChannel();
    EXPECT_EQ(plan->counts.reset, resets + 1);
}

// Reads the view back from the device, but the frustum, zoom and projection from the direct
// graphics channel, since the camera has to keep both in step. The steps build on each other: the
// matrix linked for the view stays linked for the zoom cases.
TEST_F(SceneGlueTest, CameraSetsTheInverseViewZoomAndFrustum) {
    auto* camera = CreateAs<Ixo_DX8_CameraChannel>(kCameraChannelGuid);
    ASSERT_NE(camera, nullptr);
    Ixo_DX8_DirectGraphicsChannel* directGraphics = DirectGraphics();
    IDirect3DDevice8* device = directGraphics->GetDirect3dDevice();
    ASSERT_NE(device, nullptr);

    // Without a camera matrix the view is the identity.
    camera->CallChannel();
    D3DXMATRIX view, identity, expected;
    D3DXMatrixIdentity(&identity);
    device->GetTransform(D3DTS_VIEW, &view);
    EXPECT_EQ(view, identity);

    auto* matrix = CreateAs<Ixo_MatrixChannel>(kMatrixChannelGuid);
    ASSERT_NE(matrix, nullptr);
    D3DXMATRIX world;
    // The camera matrix places the camera in the world and the view is its inverse. A camera at z
    // = -10 gives a translation of +10, which puts the world's origin 10 units ahead of the eye.
    // Whole numbers let the matrices be compared exactly.
    D3DXMatrixTranslation(&world, 0, 0, -10);
    matrix->SetMatrix(world);
    ASSERT_GE(camera->SetChild(matrix, -1, Ixo_DX8_CameraChannel::kCameraMatrixLink), 0);
    // There is no NextFrame since the previous call, so this also requires the camera to take up a
    // new matrix within the same frame.
    camera->CallChannel();
    device->GetTransform(D3DTS_VIEW, &view);
    D3DXMatrixTranslation(&expected, 0, 0, 10);
    EXPECT_EQ(view, expected);
    // The planes follow the camera: the origin lies ahead, a box at z = -20
    // behind it.
    D3DXVECTOR3 aheadMin(-1, -1, -1), aheadMax(1, 1, 1);
    // With the view moved by +10, this box spans z from -11 to -9 in view space, behind the eye.
    // The box around the origin spans 9 to 11, ahead of it.
    D3DXVECTOR3 behindMin(-1, -1, -21), behindMax(1, 1, -19);
    EXPECT_TRUE(directGraphics->CheckAABBVisible(aheadMin, aheadMax));
    EXPECT_FALSE(directGraphics->CheckAABBVisible(behindMin, behindMax));

    auto* zoom = CreateAs<Ixo_FloatChannel>(kFloatChannelGuid);
    ASSERT_NE(zoom, nullptr);
    ASSERT_GE(camera->SetChild(zoom, -1, Ixo_DX8_CameraChannel::kZoomLink), 0);
    struct Case {
        float zoom;
        float expectedZoom;
    };
    // The order matters: 0 and NaN are no usable zoom and must leave the 2 set by the first case,
    // while 0.5 replaces it. The zoom factor is the reciprocal, so 2 gives 0.5 and 0.5 gives 2,
    // both exact in a float.
    const Case cases[] = {{2.0f, 2.0f}, {0.0f, 2.0f}, {NAN, 2.0f}, {0.5f, 0.5f}};
    for (const Case& c : cases) {
        zoom->SetFloat(c.zoom);
        camera->CallChannel();
        EXPECT_EQ(directGraphics->GetProjectionInformation().zoom, c.expectedZoom) << c.zoom;
        EXPECT_EQ(directGraphics->GetCurrentZoomFactor(), 1.0f / c.expectedZoom) << c.zoom;
        NextFrame();
    }
    // The last case left the zoom at 0.5, which halves the horizontal scale of 1.8567 to about
    // 0.928 and so widens the view.
    EXPECT_NEAR(directGraphics->GetProjectionMatrix()._11, 1.8567f / 2, 1e-4f);
}

// Light 0 is read back from the device after each call, so the test sees what Direct3D was given
// and not what the channel stores.
TEST_F(SceneGlueTest, LightShinesAlongItsDirectionInItsColour) {
    auto* light = CreateAs<Ixo_DX8_LightChannel>(kLightChannelGuid);
    ASSERT_NE(light, nullptr);
    IDirect3DDevice8* device = DirectGraphics()->GetDirect3dDevice();
    ASSERT_NE(device, nullptr);
    auto* direction = MakeVector({0, 0, 2});
    auto* colour = MakeVector({1, 0.5f, 0});
    ASSERT_GE(light->SetChild(direction, -1, Ixo_DX8_LightChannel::kDirectionLink), 0);
    ASSERT_GE(light->SetChild(colour, -1, Ixo_DX8_LightChannel::kColourLink), 0);

    struct Case {
        D3DXVECTOR3 direction;
        D3DXVECTOR3 expected;
    };
    // The default direction points down and forward at 45 degrees. Its two parts of about 0.7071
    // give a length of 1, since 0.5 + 0.5 = 1.
    const float half = std::sqrt(0.5f);
    // The direction is brought to length 1: (0, 0, 2) divided by its length 2 is (0, 0, 1). A zero
    // vector has no length to divide by, and one NaN part spoils the whole vector, so both fall
    // back to the default.
    const Case cases[] = {
        {{0, 0, 2}, {0, 0, 1}},
        {{0, 0, 0}, {0, -half, half}}, // no direction: the default
        {{NAN, 0, 1}, {0, -half, half}},
    };
    for (const Case& c : cases) {
        direction->SetVector(c.direction);
        light->CallChannel();
        D3DLIGHT8 set{};
        ASSERT_EQ(device->GetLight(0, &set), D3D_OK);
        EXPECT_EQ(set.Type, D3DLIGHT_DIRECTIONAL);
        EXPECT_NEAR(set.Direction.x, c.expected.x, 1e-6f);
        EXPECT_NEAR(set.Direction.y, c.expected.y, 1e-6f);
        EXPECT_NEAR(set.Direction.z, c.expected.z, 1e-6f);
        // The colour stays the same in all cases, so a rejected direction must not disturb it.
        EXPECT_EQ(set.Diffuse.r, 1.0f);
        EXPECT_EQ(set.Diffuse.g, 0.5f);
        EXPECT_EQ(set.Diffuse.b, 0.0f);
        NextFrame();
    }
    // Setting a light does not switch it on in Direct3D. The light's enable flag and the global
    // lighting state are separate, and without both of them the light has no effect.
    BOOL enabled = FALSE;
    device->GetLightEnable(0, &enabled);
    EXPECT_TRUE(enabled);
    DWORD lighting = 0;
    device->GetRenderState(D3DRS_LIGHTING, &lighting);
    EXPECT_EQ(lighting, 1u);
}

TEST_F(SceneGlueTest, LightSetsTheAmbientColourOnlyWhenItHasOne) {
    auto* light = CreateAs<Ixo_DX8_LightChannel>(kLightChannelGuid);
    ASSERT_NE(light, nullptr);
    IDirect3DDevice8* device = DirectGraphics()->GetDirect3dDevice();
    ASSERT_NE(device, nullptr);
    // Without a colour the light leaves the ambient state to whoever set it.
    DirectGraphics()->SetRenderState(D3DRS_AMBIENT, 0x00123456u);
    light->CallChannel();
    DWORD ambient = 0;
    device->GetRenderState(D3DRS_AMBIENT, &ambient);
    EXPECT_EQ(ambient, 0x00123456u);

    struct Case {
        D3DXVECTOR3 colour;
        DWORD state;
    };
    // The state is packed as alpha, red, green, blue with full alpha: 0.25, 0.5 and 1.0 become
    // 0x40, 0x80 and 0xFF, hence 0xFF4080FF.
    const Case cases[] = {
        {{0.25f, 0.5f, 1.0f}, 0xFF4080FFu},
        {{2.0f, -1.0f, NAN}, 0xFFFF0000u}, // clamped, not wrapped
    };
    for (const Case& c : cases) {
        light->SetAmbient(c.colour);
        light->CallChannel();
        device->GetRenderState(D3DRS_AMBIENT, &ambient);
        EXPECT_EQ(ambient, c.state);
        NextFrame();
    }
}

TEST_F(SceneGlueTest, AmbientColourSurvivesAGroupFileAndOlderRecordsLoadWithout) {
    auto* plain = CreateAs<Ixo_DX8_LightChannel>(kLightChannelGuid);
    auto* lit = CreateAs<Ixo_DX8_LightChannel>(kLightChannelGuid);
    ASSERT_TRUE(plain && lit);
    lit->SetAmbient({0.2f, 0.3f, 0.4f});
    const std::string file = install.Path() + "/lights.cgr";
    ASSERT_TRUE(group->SaveChannelGroup(file.c_str()));
    // Loading into a second group leaves the original lights in place. The loaded ones are then
    // looked up by the originals' index numbers, so the file has to preserve those too.
    Kry_ChannelGroup* loaded = engine.CreateNewGroup("Loaded", false, 0);
    ASSERT_TRUE(loaded->LoadChannelGroupFromFile(file.c_str(), false));
    auto* plainAgain =
        static_cast<Ixo_DX8_LightChannel*>(loaded->GetChannel(plain->GetChannelIDIndexNr()));
    auto* litAgain =
        static_cast<Ixo_DX8_LightChannel*>(loaded->GetChannel(lit->GetChannelIDIndexNr()));
    ASSERT_TRUE(plainAgain && litAgain);
    EXPECT_FALSE(plainAgain->HasAmbient());
    ASSERT_TRUE(litAgain->HasAmbient());
    // Exact equality asks for the floats themselves to be stored. Kept as a byte, 0.3 would return
    // as 77 / 255, about 0.302, and fail here.
    EXPECT_EQ(litAgain->GetAmbient(), D3DXVECTOR3(0.2f, 0.3f, 0.4f));
    // A light saved without an ambient colour is a normal record, so loading it must not report an
    // error.
    EXPECT_TRUE(TakeMessages(DEBUGMESSAGE_ERROR).empty());
}

// A face turned away from the light shows the ambient colour times its material.
TEST_F(SceneGlueTest, AmbientLightsAFaceTurnedAwayFromTheLight) {
    auto* render = CreateAs<Ixo_DX8_RenderChannel>(kRenderChannelGuid);
    auto* light = CreateAs<Ixo_DX8_LightChannel>(kLightChannelGuid);
    ASSERT_TRUE(render && light);
    // The light travels towards -z and the triangle's normal also points to -z. The diffuse term
    // is therefore negative and counts as 0, which leaves the ambient part alone in the pixel.
    light->SetChild(MakeVector({0, 0, -1}), -1, Ixo_DX8_LightChannel::kDirectionLink);
    light->SetAmbient({0.25f, 0.5f, 0.75f});
    TestChannel triangle;
    triangle.onCall = [this](TestChannel&) {
        IDirect3DDevice8* device = DirectGraphics()->GetDirect3dDevice();
        D3DMATERIAL8 material{};
        material.Diffuse = {1, 1, 1, 1};
        // A white ambient material passes the ambient colour through unchanged. With the zero from
        // the initialiser the face would be black.
        material.Ambient = {1, 1, 1, 1};
        device->SetMaterial(&material);
        struct Vertex {
            float x, y, z, nx, ny, nz;
        };
        const Vertex vertices[] = {
            {-1, -1, 5, 0, 0, -1}, {0, 1, 5, 0, 0, -1}, {1, -1, 5, 0, 0, -1}};
        device->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL);
        device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, vertices, sizeof(Vertex));
    };
    // The light is linked before the triangle because children run in order, and its states must
    // be set when the triangle is drawn. No camera is linked, so the triangle itself lies ahead at
    // z = 5.
    render->SetChild(light, -1, Ixo_DX8_RenderChannel::kSceneLink);
    render->SetChild(&triangle, -1, Ixo_DX8_RenderChannel::kSceneLink);
    render->CallChannel();
    const std::uint32_t pixel = Pixel(160, 100);
    // 0.25, 0.5 and 0.75 of 255 are 63.75, 127.5 and 191.25, so 64, 128 and 191. The tolerance of
    // 1 leaves room for rounding in the lighting.
    EXPECT_NEAR(static_cast<int>(pixel >> 16 & 0xFF), 64, 1);
    EXPECT_NEAR(static_cast<int>(pixel >> 8 & 0xFF), 128, 1);
    EXPECT_NEAR(static_cast<int>(pixel & 0xFF), 191, 1);
    channelInternal.RemoveChild(render, &triangle);
}

// A project's scene: render -> camera, light, and a triangle facing the light.
TEST_F(SceneGlueTest, AScenePutsALitTriangleInFrontOfTheCamera) {
    auto* render = CreateAs<Ixo_DX8_RenderChannel>(kRenderChannelGuid);
    auto* camera = CreateAs<Ixo_DX8_CameraChannel>(kCameraChannelGuid);
    auto* light = CreateAs<Ixo_DX8_LightChannel>(kLightChannelGuid);
    ASSERT_TRUE(render && camera && light);
    auto* cameraMatrix = CreateAs<Ixo_MatrixChannel>(kMatrixChannelGuid);
    D3DXMATRIX world;
    // The camera stands at z = -5 and looks towards +z, so the triangle at z = 0 lies 5 units
    // ahead of it.
    D3DXMatrixTranslation(&world, 0, 0, -5);
    cameraMatrix->SetMatrix(world);
    camera->SetChild(cameraMatrix, -1, Ixo_DX8_CameraChannel::kCameraMatrixLink);
    light->SetChild(MakeVector({0, 0, 1}), -1, Ixo_DX8_LightChannel::kDirectionLink);
    light->SetChild(MakeVector({0, 1, 0}), -1, Ixo_DX8_LightChannel::kColourLink);

    TestChannel triangle;
    triangle.onCall = [this](TestChannel&) {
        IDirect3DDevice8* device = DirectGraphics()->GetDirect3dDevice();
        D3DMATERIAL8 material{};
        // The other material colours stay 0, so just the diffuse light reaches the pixel. The
        // light meets the face head on, and its green times white gives the full 0x00FF00.
        material.Diffuse = {1, 1, 1, 1};
        device->SetMaterial(&material);
        struct Vertex {
            float x, y, z, nx, ny, nz;
        };
        // Clockwise as the camera sees it, so the default culling keeps it.
        const Vertex vertices[] = {
            {-1, -1, 0, 0, 0, -1}, {0, 1, 0, 0, 0, -1}, {1, -1, 0, 0, 0, -1}};
        device->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL);
        device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, vertices, sizeof(Vertex));
    };
    // Camera and light come before the triangle, since it is drawn with the view and light states
    // in force when its hook runs.
    render->SetChild(camera, -1, Ixo_DX8_RenderChannel::kSceneLink);
    render->SetChild(light, -1, Ixo_DX8_RenderChannel::kSceneLink);
    render->SetChild(&triangle, -1, Ixo_DX8_RenderChannel::kSceneLink);
    render->CallChannel();

    EXPECT_EQ(Pixel(160, 100), 0x00FF00u); // lit green
    // This corner lies outside the triangle. No clear colour is linked here, so black is what the
    // render channel clears to by itself.
    EXPECT_EQ(Pixel(5, 5), 0u);            // cleared black
    channelInternal.RemoveChild(render, &triangle);
}

} // namespace
