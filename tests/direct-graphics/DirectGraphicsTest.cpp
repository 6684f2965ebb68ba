// The direct graphics channel as a player meets it: created from its type GUID
// out of a temporary installation, on a headless window, with a null device
// whose fault plan makes creation and resets fail on purpose.
#include "BaseTypes.h"
#include "ChannelInternal.h"
#include "DirectXVersion.h"
#include "GraphicsChannelTest.h"
#include "Ixo_DX8_D3DDeviceUse.h"
#include "Module.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using orvtest::Message;

// Fixture that adds a replaceable DirectX version probe to the shared channel set-up. A test that
// calls ReportDirectX changes state inside the channel's module, not just in the channel, which is
// why the destructor has to hand the probe back.
class DirectGraphicsTest : public orvtest::GraphicsChannelTest {
protected:
    Ixo_DX8_DirectGraphicsChannel* CreateChannel() {
        return CreateAs<Ixo_DX8_DirectGraphicsChannel>(kDirectGraphicsChannelGuid);
    }

    // Swaps the module's DirectX probe for one that reports `version`.
    void ReportDirectX(Ixo_DX8_DirectGraphicsChannel* channel, DWORD version) {
        // The setter is looked up by name through the channel's own module handle, so the probe
        // that gets replaced is the one that module uses.
        auto set = GetProcAddressAs<void (*)(DirectXVersionProbe)>(channel->dllInstance,
                                                                   "SetDirectXVersionProbe");
        ASSERT_NE(set, nullptr);
        // The lambda captures nothing and reads this static member at each call, so the version
        // has to be stored here before the module asks.
        probedVersion = version;
        set([] { return probedVersion; });
        probeSetter = set;
    }

    // Also runs after a failed assertion. probeSetter stays null in tests that never replaced the
    // probe, and the module is then left alone.
    ~DirectGraphicsTest() override {
        if (probeSetter) probeSetter(nullptr);
    }

    static inline DWORD probedVersion = 0;
    void (*probeSetter)(DirectXVersionProbe) = nullptr;
};

// Creation alone must give a usable device: no size, projection or state is set by the test before
// it looks.
TEST_F(DirectGraphicsTest, CreatesTheDeviceWithTheDefaultProjectionAndStates) {
    auto* channel = CreateChannel();
    ASSERT_NE(channel, nullptr);
    IDirect3DDevice8* device = channel->GetDirect3dDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(TakeMessages(DEBUGMESSAGE_USERINFO),
              std::vector<std::string>{"DirectX 8.1 or better installed"});
    EXPECT_TRUE(channel->GetWindowMode());
    EXPECT_TRUE(channel->GetUseStencilBuffer());
    EXPECT_EQ(channel->GetPresentWindow(), &window);

    // _33 and _43 map the near plane to depth 0 and the far plane to depth 1. At z = 0.4 the sum
    // 0.4 * _33 + _43 is 0; at z = 4000 it is 4000, which divided by w = z gives 1. _34 = 1 is
    // what copies z into w.
    const D3DXMATRIX projection = channel->GetProjectionMatrix();
    EXPECT_NEAR(projection._11, 1.8567f, 1e-4f);
    EXPECT_NEAR(projection._22, 2.4829f, 1e-4f);
    EXPECT_FLOAT_EQ(projection._33, 4000.0f / 3999.6f);
    EXPECT_FLOAT_EQ(projection._34, 1.0f);
    EXPECT_FLOAT_EQ(projection._43, -0.4f * 4000.0f / 3999.6f);
    const ProjectionInfo info = channel->GetProjectionInformation();
    EXPECT_EQ(info.nearPlane, 0.4f);
    EXPECT_EQ(info.farPlane, 4000.0f);
    EXPECT_EQ(info.lensScale, 2.0f);
    EXPECT_EQ(info.zoom, 1.0f);
    EXPECT_EQ(channel->GetCurrentZoomFactor(), 1.0f);

    // These values are read from the device rather than from the channel's caches. Stages 1 and 7
    // show that the defaults reach past stage 0, up to the last of the eight stages.
    DWORD value = 0;
    device->GetRenderState(D3DRS_CULLMODE, &value);
    EXPECT_EQ(value, 3u);
    device->GetTextureStageState(1, D3DTSS_COLORARG1, &value);
    EXPECT_EQ(value, 1u);
    device->GetTextureStageState(7, D3DTSS_MIPFILTER, &value);
    EXPECT_EQ(value, 2u);
    EXPECT_NE(channel->GetDeviceCaps().DevCaps, 0u);
}

// The fault plan counts the calls that arrive at the device, so a request the channel drops shows
// up as a difference of 0.
TEST_F(DirectGraphicsTest, StateRequestsReachTheDeviceOnlyWhenInRangeAndChanged) {
    auto* channel = CreateChannel();
    ASSERT_NE(channel->GetDirect3dDevice(), nullptr);
    // SetDeviceStates left z enabled, the cull mode counter-clockwise and the
    // colour operation of stage 0 modulating; the caches know it.
    struct RenderCase {
        unsigned long state;
        unsigned long value;
        unsigned expectedCalls;
    };
    // The rows depend on their order, because each accepted value becomes the cached one. Cull
    // mode 3 is already set and costs no call, 1 is new and costs one, and the second 1 is dropped
    // again. States 6 and 174 lie just outside the Direct3D 8 range of 7 to 173.
    const RenderCase renderCases[] = {
        {6, 1, 0},
        {174, 1, 0},
        {D3DRS_ZENABLE, 1, 0},
        {D3DRS_CULLMODE, 3, 0},
        {D3DRS_CULLMODE, 1, 1},
        {D3DRS_CULLMODE, 1, 0},
        {D3DRS_LIGHTING, 0, 1},
    };
    for (const RenderCase& c : renderCases) {
        // The counters keep running from the creation of the device on, so only the difference
        // around one request is meaningful.
        const unsigned before = plan->counts.setRenderState;
        channel->SetRenderState(c.state, c.value);
        EXPECT_EQ(plan->counts.setRenderState - before, c.expectedCalls)
            << "render state " << c.state << " = " << c.value;
    }
    // Shows that the dropped repeat did no harm: the device itself holds the last accepted value.
    DWORD value = 0;
    channel->GetDirect3dDevice()->GetRenderState(D3DRS_CULLMODE, &value);
    EXPECT_EQ(value, 1u);

    struct StageCase {
        unsigned long stage;
        // Held as a DWORD so that the table can contain 29, one past the last stage state type;
        // the cast to the enumeration happens at the call.
        DWORD type;
        unsigned long value;
        unsigned expectedCalls;
    };
    // Stage 8 and type 29 are each one past the end. The last row uses stage 7 with the last type,
    // RESULTARG, and expects a call, so both upper bounds are inclusive. For stage 0 the operation
    // 4 is already cached, 2 is new, and its repeat is dropped.
    const StageCase stageCases[] = {
        {8, D3DTSS_COLOROP, 2, 0}, {0, 29, 2, 0},
        {0, D3DTSS_COLOROP, 4, 0}, {0, D3DTSS_COLOROP, 2, 1},
        {0, D3DTSS_COLOROP, 2, 0}, {7, D3DTSS_RESULTARG, 2, 1},
    };
    for (const StageCase& c : stageCases) {
        const unsigned before = plan->counts.setTextureStageState;
        channel->SetTextureStageState(c.stage, static_cast<D3DTEXTURESTAGESTATETYPE>(c.type),
                                      c.value);
        EXPECT_EQ(plan->counts.setTextureStageState - before, c.expectedCalls)
            << "stage " << c.stage << " type " << c.type << " = " << c.value;
    }

    // A state the device refuses is reported with its number.
    TakeMessages(DEBUGMESSAGE_MESSAGEBOX);
    // Number 11 lies within the accepted range but names no Direct3D 8 render state, so it passes
    // the channel's check and the device refuses it. Earlier boxes were taken out just above,
    // which lets the count of one belong to this request.
    channel->SetRenderState(11, 5);
    const std::vector<std::string> boxes = TakeMessages(DEBUGMESSAGE_MESSAGEBOX);
    ASSERT_EQ(boxes.size(), 1u);
    // rfind with start position 0 can match only at the front, so this tests that the text begins
    // with the number.
    EXPECT_EQ(boxes[0].rfind("11", 0), 0u) << boxes[0];
}

// Width and height grow independently, each to the larger of the old and the requested value, and
// the device is reset only if one of them grew.
TEST_F(DirectGraphicsTest, TheBackBufferOnlyGrows) {
    struct Case {
        int firstWidth, firstHeight, width, height;
        int expectedWidth, expectedHeight;
        unsigned expectedResets;
    };
    // In the last row 600x800 followed by 800x600 gives 800x800: the width grows, the height
    // stays, and one reset is enough. In the first row both requested sides are smaller, so
    // nothing happens.
    const Case cases[] = {
        {800, 600, 640, 480, 800, 600, 0},
        {800, 400, 640, 480, 800, 480, 1},
        {800, 600, 800, 600, 800, 600, 0},
        {600, 800, 800, 600, 800, 800, 1},
    };
    // A new channel for each row starts without the size reached by the row before. The reset
    // counter is read after the first size is set, so only the second request is measured.
    for (const Case& c : cases) {
        auto* channel = CreateChannel();
        channel->SetBackBufferSize(c.firstWidth, c.firstHeight);
        const unsigned before = plan->counts.reset;
        channel->SetBackBufferSize(c.width, c.height);
        EXPECT_EQ(channel->GetBackBufferWidth(), c.expectedWidth);
        EXPECT_EQ(channel->GetBackBufferHeight(), c.expectedHeight);
        EXPECT_EQ(plan->counts.reset - before, c.expectedResets)
            << c.firstWidth << "x" << c.firstHeight << " then " << c.width << "x" << c.height;
        // The viewport must cover the buffer as it really is, not as it was last requested:
        // 800x480 in the second row.
        D3DVIEWPORT8 viewport = channel->GetViewPort();
        EXPECT_EQ(viewport.Width, static_cast<DWORD>(c.expectedWidth));
        EXPECT_EQ(viewport.Height, static_cast<DWORD>(c.expectedHeight));
        group->RemoveChannel(channel);
    }
}

// Runs ReportDirectXVersion without a channel or device; the return value says whether creation
// may go on.
TEST(DirectXVersionTest, EachProbeResultHasItsMessageAndVerdict) {
    orvtest::RecordingSink sink;
    EngineInterface engine;
    const std::string pleaseUpdate = " installed\n please install DirectX 8.1 for this "
                                     "application to work correctly";
    struct Case {
        DWORD version;
        Message message;
        bool goesOn;
    };
    // The high byte is the major version and the low byte the minor one, so 0x601 reads as 6.1.
    // The severity of the message does not decide the verdict: 0x800 reports an error and still
    // goes on, as do the unknown versions 0x400 and 0x900 with a mere information.
    const Case cases[] = {
        {0, {"No DirectX installed or error getting direct x version", DEBUGMESSAGE_ERROR}, false},
        {0x100, {"DirectX 1" + pleaseUpdate, DEBUGMESSAGE_ERROR}, false},
        {0x200, {"DirectX 2" + pleaseUpdate, DEBUGMESSAGE_ERROR}, false},
        {0x300, {"DirectX 3" + pleaseUpdate, DEBUGMESSAGE_ERROR}, false},
        {0x500, {"DirectX 5" + pleaseUpdate, DEBUGMESSAGE_ERROR}, false},
        {0x600, {"DirectX 6" + pleaseUpdate, DEBUGMESSAGE_ERROR}, false},
        {0x601, {"DirectX 6.1" + pleaseUpdate, DEBUGMESSAGE_ERROR}, false},
        {0x700, {"DirectX 7" + pleaseUpdate, DEBUGMESSAGE_ERROR}, false},
        {0x800, {"DirectX 8" + pleaseUpdate, DEBUGMESSAGE_ERROR}, true},
        {0x801, {"DirectX 8.1 or better installed", DEBUGMESSAGE_USERINFO}, true},
        {0x400, {"Unknown version of DirectX installed.", DEBUGMESSAGE_USERINFO}, true},
        {0x900, {"Unknown version of DirectX installed.", DEBUGMESSAGE_USERINFO}, true},
    };
    for (const Case& c : cases) {
        // Emptying the sink for each row makes the comparison below demand exactly one message,
        // not just the presence of the right one.
        sink.messages.clear();
        EXPECT_EQ(ReportDirectXVersion(&engine, c.version), c.goesOn) << std::hex << c.version;
        EXPECT_EQ(sink.messages, std::vector<Message>{c.message}) << std::hex << c.version;
    }
    // Asks the real probe rather than passing in a number; on this platform it has to answer 8.1.
    EXPECT_EQ(ProbeDirectXVersion(), kDirectX81);
}

TEST_F(DirectGraphicsTest, AnOldDirectXStopsCreationAndVersionEightWarnsButCreates) {
    auto* channel = CreateChannel();
    ASSERT_NE(channel, nullptr);
    ReportDirectX(channel, 0x700);
    // The count must not move during CreateD3D, which shows that the version is checked before a
    // device is attempted.
    const unsigned before = plan->counts.createDevice;
    EXPECT_FALSE(channel->CreateD3D());
    EXPECT_EQ(plan->counts.createDevice, before);

    // The rejected 0x700 left an error message behind, so the errors are emptied before the second
    // channel is created. The probe belongs to the module and therefore answers for that channel
    // too.
    ReportDirectX(channel, 0x800);
    TakeMessages(DEBUGMESSAGE_ERROR);
    auto* second = CreateChannel();
    EXPECT_EQ(plan->counts.createDevice, before + 1);
    EXPECT_NE(second->GetDirect3dDevice(), nullptr);
    EXPECT_EQ(TakeMessages(DEBUGMESSAGE_ERROR).size(), 1u);
}

TEST_F(DirectGraphicsTest, AFailedCreationIsExplainedInOrderAndLeavesNoDevice) {
    // Must be set before the channel exists, because creating the channel already tries to create
    // the device.
    plan->createDevice = D3DERR_NOTAVAILABLE;
    auto* channel = CreateChannel();
    ASSERT_NE(channel, nullptr);
    // A text and its number are joined by one blank.
    EXPECT_EQ(TakeMessages(DEBUGMESSAGE_ERROR),
              (std::vector<std::string>{
                  "D3DERR_NOTAVAILABLE", "KRY_INIT_ERROR_DDRAWINITERROR",
                  "hr :  " + std::to_string(static_cast<int>(D3DERR_NOTAVAILABLE)),
                  "Tried to create a 3d device and failed", "Resolution width that was tried :  0",
                  "Resolution height that was tried :  0"}));
    // A failed device creation keeps the Direct3D object, unlike a failed reset, which drops both.
    EXPECT_NE(channel->GetDirect3d(), nullptr);

    // Without a device every query answers its neutral value.
    window.SetFocus(false); // no restore attempt while asking
    // Matrix queries answer the identity, point conversions return their argument, and the
    // viewport is all zero, so callers need no device check of their own.
    EXPECT_EQ(channel->GetDirect3dDevice(), nullptr);
    const D3DVIEWPORT8 viewport = channel->GetViewPort();
    EXPECT_EQ(viewport.Width, 0u);
    EXPECT_EQ(viewport.MaxZ, 0.0f);
    const RECT rect = channel->GetViewPortRect();
    EXPECT_EQ(rect.right, 0);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    EXPECT_EQ(channel->GetCameraMatrix(), identity);
    EXPECT_EQ(channel->GetProjectionMatrix(), identity);
    const D3DXVECTOR3 point(1, 2, 3);
    EXPECT_EQ(channel->GetScreenCoordsFromVector(point), point);
    EXPECT_EQ(channel->TransformPositionTo3DSpace(point), point);
    D3DXMATRIX untouched = identity;
    // The 7 marks the matrix. With a plain identity, a call that wrote an identity into its output
    // would go unnoticed.
    untouched._12 = 7;
    D3DXMATRIX out = untouched;
    channel->GetViewPortScalingMatrix(out);
    EXPECT_EQ(out, untouched);
    EXPECT_FALSE(channel->SetDeviceStates());
    // Setters must also tolerate the missing device. The projection request is dropped as a whole:
    // zoom 3 is asked for, yet the stored zoom stays 1.
    channel->SetRenderState(D3DRS_LIGHTING, 1);
    channel->SetProjectionMatrix(1, 10, 1, 3);
    EXPECT_EQ(channel->GetProjectionInformation().zoom, 1.0f);
}

// GetDirect3dDevice itself makes the restore attempt, so asking for the device can have the side
// effect of creating it. The tests count createDevice calls to see when it does.
TEST_F(DirectGraphicsTest, RestoreAttemptsAreThrottledAndNeedTheActiveWindow) {
    plan->createDevice = D3DERR_NOTAVAILABLE;
    auto* channel = CreateChannel();
    // Read after creation, so the failed attempt made while creating the channel is already
    // included.
    unsigned attempts = plan->counts.createDevice;

    // The clock starts far from the last attempt (none yet): one attempt now,
    // then none within the second.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(channel->GetDirect3dDevice(), nullptr);
    EXPECT_EQ(plan->counts.createDevice, attempts + 1);
    // Exactly 1000 milliseconds is still too early; the pause has to be longer than that.
    AdvanceTickCount(1000);
    EXPECT_EQ(channel->GetDirect3dDevice(), nullptr);
    EXPECT_EQ(plan->counts.createDevice, attempts + 1);

    // Now 1001 milliseconds have passed since the last attempt, and the next one goes through and
    // fails as planned.
    AdvanceTickCount(1);
    EXPECT_EQ(channel->GetDirect3dDevice(), nullptr);
    EXPECT_EQ(plan->counts.createDevice, attempts + 2);

    // Time alone is not enough: five seconds later the unfocused window still prevents an attempt.
    window.SetFocus(false);
    AdvanceTickCount(5000);
    EXPECT_EQ(channel->GetDirect3dDevice(), nullptr);
    EXPECT_EQ(plan->counts.createDevice, attempts + 2);

    // The clock need not move again, because the refused query did not count as an attempt and the
    // five seconds are still to its credit.
    plan->createDevice = D3D_OK;
    window.SetFocus(true);
    EXPECT_NE(channel->GetDirect3dDevice(), nullptr);
}

// Restores after a failed creation find the Direct3D object still there; each
// attempt must let go of the one it replaces.
TEST_F(DirectGraphicsTest, EveryDirect3DObjectTheChannelMadeIsReleased) {
    std::vector<IDirect3D8*> made;
    // The factory records each object it hands out. The extra reference keeps them alive past the
    // channel, so that their counts can be read at the end.
    SetDirect3DFactory([&made, faults = plan](UINT) -> IDirect3D8* {
        IDirect3D8* direct3d = CreateDirect3D8(D3DBackend::Null, faults);
        direct3d->AddRef(); // the test's own reference, to look at it afterwards
        made.push_back(direct3d);
        return direct3d;
    });
    plan->createDevice = D3DERR_NOTAVAILABLE;
    auto* channel = CreateChannel();
    // Each step passes the one second limit by a millisecond; with less, the query would return
    // without making a new Direct3D object.
    for (int attempt = 0; attempt < 3; ++attempt) {
        AdvanceTickCount(1001);
        EXPECT_EQ(channel->GetDirect3dDevice(), nullptr);
    }
    plan->createDevice = D3D_OK;
    AdvanceTickCount(1001);
    EXPECT_NE(channel->GetDirect3dDevice(), nullptr);
    // Calling this with a live device replaces the Direct3D object once more instead of keeping
    // the present one.
    EXPECT_TRUE(channel->CreateD3D()); // called again while everything exists
    group->RemoveChannel(channel);

    // One object from creating the channel, three from the failed restores, one from the
    // successful restore and one from the extra CreateD3D call.
    EXPECT_EQ(made.size(), 6u);
    // Release returns the references that remain. Zero means the test held the last one, so the
    // channel had let go of its own; this also frees the object. The channel has to be removed
    // first, since it would still hold the newest.
    for (IDirect3D8* direct3d : made)
        EXPECT_EQ(direct3d->Release(), 0u);
}

TEST_F(DirectGraphicsTest, AFailedResetCreatesAfreshAndASecondFailureDropsBoth) {
    auto* channel = CreateChannel();
    ASSERT_NE(channel->GetDirect3dDevice(), nullptr);
    // Only resets fail here while creation still works. The rise of createDevice by one therefore
    // shows that the channel tried a new device before it gave up.
    plan->reset = D3DERR_DEVICELOST;
    const unsigned created = plan->counts.createDevice;
    EXPECT_FALSE(channel->ResetDevice());
    EXPECT_EQ(plan->counts.createDevice, created + 1);
    EXPECT_EQ(channel->GetDirect3d(), nullptr);
    EXPECT_EQ(TakeMessages(DEBUGMESSAGE_ERROR).back(), "Failed to reset device");

    // Both objects are gone at this point, so the next query has to build the Direct3D object as
    // well as the device. The clock is moved past the restore limit first.
    plan->reset = D3D_OK;
    AdvanceTickCount(2000);
    EXPECT_NE(channel->GetDirect3dDevice(), nullptr);
    EXPECT_NE(channel->GetDirect3d(), nullptr);
}

TEST_F(DirectGraphicsTest, ANewWindowHandleMovesThePicture) {
    auto* channel = CreateChannel();
    PlatformWindow other(200, 100);
    // No back buffer size has been set, so the picture takes its size from the window and the
    // viewport becomes 200 wide instead of 320.
    channel->SetWindowHandle(&other);
    IDirect3DDevice8* device = channel->GetDirect3dDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(channel->GetViewPort().Width, 200u);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(other.GetPresentCount(), 1u);
    EXPECT_EQ(window.GetPresentCount(), 0u);
    group->RemoveChannel(channel); // before the window goes
}

TEST_F(DirectGraphicsTest, FullScreenAndBackRestoresTheWindow) {
    // The rectangle is 320 by 200. Place, style and cursor must all come back after full screen,
    // so they are given values that can be told apart from those used there.
    window.Place({30, 40, 350, 240}, true, true);
    window.SetStyle(0x10CF0000u);
    auto* channel = CreateChannel();
    const D3DDISPLAYMODE mode{800, 600, 60, D3DFMT_X8R8G8B8};

    // The last argument selects full screen; the same call with false leads back to the window.
    channel->SetFullScreenDeviceMode(mode, 0, true, true);
    ASSERT_NE(channel->GetDirect3dDevice(), nullptr);
    EXPECT_FALSE(channel->GetWindowMode());
    EXPECT_EQ(window.GetStyle(), 0x90080000u);
    EXPECT_TRUE(window.IsFullscreen());
    EXPECT_EQ(window.GetCursorShape(), CursorShape::None);
    EXPECT_EQ(channel->GetBackBufferWidth(), 800);
    EXPECT_EQ(channel->GetBackBufferHeight(), 600);
    EXPECT_EQ(channel->GetViewPort().Width, 800u);
    EXPECT_TRUE(channel->GetUseStencilBuffer());

    // The mode still says 800x600, but in a window it does not set the size: the back buffer size
    // returns to 0 and the viewport follows the 320 pixel wide window.
    channel->SetFullScreenDeviceMode(mode, 0, true, false);
    ASSERT_NE(channel->GetDirect3dDevice(), nullptr);
    EXPECT_TRUE(channel->GetWindowMode());
    EXPECT_EQ(window.GetStyle(), 0x10CF0000u);
    EXPECT_FALSE(window.IsFullscreen());
    EXPECT_EQ(window.GetCursorShape(), CursorShape::Arrow);
    const ScreenRect rect = window.GetScreenRect();
    EXPECT_EQ(rect.left, 30);
    EXPECT_EQ(rect.top, 40);
    EXPECT_EQ(rect.right, 350);
    EXPECT_EQ(rect.bottom, 240);
    EXPECT_FALSE(window.IsTopmost());
    EXPECT_EQ(channel->GetBackBufferWidth(), 0);
    EXPECT_EQ(channel->GetViewPort().Width, 320u);
}

TEST_F(DirectGraphicsTest, BackToAWindowWithoutASavedPlaceTakesAQuarterOfTheDesktop) {
    // The second rectangle starts at y = 30, which is where the window's top must land. The size
    // is half of the first rectangle each way, 512 by 384; half of the second one's height would
    // be 369.
    SetDesktopRects({0, 0, 1024, 768}, {0, 30, 1024, 768});
    // A window that ends at the origin leaves no usable rectangle to return to.
    window.Place({-320, -200, 0, 0}, false, false);
    auto* channel = CreateChannel();
    channel->SetFullScreenDeviceMode(D3DDISPLAYMODE{640, 480, 60, D3DFMT_X8R8G8B8}, 0, false,
                                     false);
    const ScreenRect rect = window.GetScreenRect();
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 30);
    EXPECT_EQ(rect.right, 512);
    EXPECT_EQ(rect.bottom, 30 + 384);
    EXPECT_TRUE(window.IsVisible());
    // The desktop rectangles are not part of the channel or the window, so they would carry over
    // into later tests.
    SetDesktopRects({0, 0, 1024, 768}, {0, 0, 1024, 768});
}

TEST_F(DirectGraphicsTest, WithoutD24S8TheDepthBufferHasNoStencil) {
    // The device must still come up with another depth format, and the channel must then report no
    // stencil, in a window and after the switch to full screen alike.
    plan->refuseD24S8 = true;
    auto* channel = CreateChannel();
    ASSERT_NE(channel->GetDirect3dDevice(), nullptr);
    EXPECT_FALSE(channel->GetUseStencilBuffer());
    channel->SetFullScreenDeviceMode(D3DDISPLAYMODE{640, 480, 60, D3DFMT_X8R8G8B8}, 0, true, true);
    ASSERT_NE(channel->GetDirect3dDevice(), nullptr);
    EXPECT_FALSE(channel->GetUseStencilBuffer());
}

TEST_F(DirectGraphicsTest, ZoomNarrowsTheViewAndAGivenMatrixKeepsThePlanes) {
    auto* channel = CreateChannel();
    ASSERT_NE(channel->GetDirect3dDevice(), nullptr);
    // The same zoom is reported in two forms: the projection information keeps 2, while the
    // current zoom factor is its reciprocal, 0.5. Both scale entries of the matrix double, and the
    // tolerance doubles with them.
    channel->SetProjectionMatrix(0.4f, 4000.0f, 2.0f, 2.0f);
    EXPECT_EQ(channel->GetCurrentZoomFactor(), 0.5f);
    EXPECT_EQ(channel->GetProjectionInformation().zoom, 2.0f);
    const D3DXMATRIX zoomed = channel->GetProjectionMatrix();
    EXPECT_NEAR(zoomed._11, 2 * 1.8567f, 2e-4f);
    EXPECT_NEAR(zoomed._22, 2 * 2.4829f, 2e-4f);

    D3DXPLANE planes[6];
    for (int i = 0; i < 6; ++i)
        planes[i] = channel->GetViewFrustumPlane(i);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    // This overload replaces the matrix alone. The frustum planes keep describing the previous
    // projection until CalcFrustumPlanes is called.
    channel->SetProjectionMatrix(identity);
    EXPECT_EQ(channel->GetProjectionMatrix(), identity);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(channel->GetViewFrustumPlane(i), planes[i]) << i;
    // An index outside 0 to 5 answers plane 0 instead of reading past the planes.
    EXPECT_EQ(channel->GetViewFrustumPlane(6), planes[0]);
    EXPECT_EQ(channel->GetViewFrustumPlane(-1), planes[0]);
}

TEST_F(DirectGraphicsTest, BoxesAreCulledAgainstTheFrustum) {
    auto* channel = CreateChannel();
    ASSERT_NE(channel->GetDirect3dDevice(), nullptr);
    // With identity view and projection the frustum is the clip cube
    // |x| <= 1, |y| <= 1, -1 <= z <= 1, so every plane value is exact.
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    channel->SetProjectionMatrix(identity);
    // Needed because setting a matrix directly leaves the planes as they were; without it the
    // boxes would be tested against the default projection.
    channel->CalcFrustumPlanes();
    // The normals point outwards: x - 1 is positive to the right of the cube and -z - 1 is
    // positive in front of it. A box is therefore outside when even its nearest corner gives a
    // positive value.
    EXPECT_EQ(channel->GetViewFrustumPlane(0), D3DXPLANE(1, 0, 0, -1));
    EXPECT_EQ(channel->GetViewFrustumPlane(5), D3DXPLANE(0, 0, -1, -1));
    struct Case {
        D3DXVECTOR3 min, max;
        bool visible;
    };
    // A value of exactly 0 counts as visible. Against the right plane a box starting at x = 1
    // gives 1 - 1 = 0 and stays, while one starting at 1.5 gives 0.5 and is culled. The last box
    // has no corner inside the cube, so a test that looked for corners inside would wrongly drop
    // it.
    const Case cases[] = {
        {{-0.5f, -0.5f, 0}, {0.5f, 0.5f, 0.5f}, true}, // inside
        {{0.5f, 0, 0}, {2, 0.5f, 0.5f}, true},         // straddles the right plane
        {{1.5f, 0, 0}, {2, 0.5f, 0.5f}, false},        // wholly right
        {{1, 0, 0}, {2, 0.5f, 0.5f}, true},            // nearest corner on the right plane
        {{-3, -3, -3}, {-2, 3, 3}, false},             // wholly left
        {{0, 1.01f, 0}, {0, 2, 0}, false},             // above
        {{0, -2, 0}, {0, -1.01f, 0}, false},           // below
        {{0, 0, 1.5f}, {0, 0, 3}, false},              // beyond the far plane
        {{0, 0, -3}, {0, 0, -1}, true},                // touches the near plane
        {{-5, -5, -5}, {5, 5, 5}, true},               // encloses the frustum
    };
    for (const Case& c : cases) {
        D3DXVECTOR3 min = c.min, max = c.max;
        EXPECT_EQ(channel->CheckAABBVisible(min, max), c.visible)
            << "(" << c.min.x << "," << c.min.y << "," << c.min.z << ")-(" << c.max.x << ","
            << c.max.y << "," << c.max.z << ")";
    }

    // The default projection looks along +z: in front is seen, behind is not.
    channel->SetProjectionMatrix(0.4f, 4000.0f, 2.0f, 1.0f);
    // CalcFrustumPlanes is not called here, so the planes must have followed this form of
    // SetProjectionMatrix by themselves; the cube's planes would cull the box around z = 10.
    D3DXVECTOR3 frontMin(-1, -1, 9), frontMax(1, 1, 11);
    D3DXVECTOR3 backMin(-1, -1, -11), backMax(1, 1, -9);
    EXPECT_TRUE(channel->CheckAABBVisible(frontMin, frontMax));
    EXPECT_FALSE(channel->CheckAABBVisible(backMin, backMax));
    // Right of the view at distance 10, where the half width is 10 / 1.8567.
    D3DXVECTOR3 rightMin(5.5f, -1, 9.9f), rightMax(7, 1, 10);
    EXPECT_FALSE(channel->CheckAABBVisible(rightMin, rightMax));
}

TEST_F(DirectGraphicsTest, ScreenMappingRoundTrips) {
    auto* channel = CreateChannel();
    ASSERT_NE(channel->GetDirect3dDevice(), nullptr);
    // A point on the view axis lands in the middle of the 320x200 window. Its depth is about 0.96
    // at only 10 units, since perspective depth is far from linear.
    const D3DXVECTOR3 point(0, 0, 10);
    const D3DXVECTOR3 pixel = channel->GetScreenCoordsFromVector(point);
    EXPECT_FLOAT_EQ(pixel.x, 160.0f);
    EXPECT_FLOAT_EQ(pixel.y, 100.0f);
    EXPECT_GT(pixel.z, 0.0f);
    EXPECT_LT(pixel.z, 1.0f);
    // The way back needs the depth in pixel.z as well as x and y. Distance is compared more
    // loosely because so little of the depth range is left for far points.
    const D3DXVECTOR3 back = channel->TransformPositionTo3DSpace(pixel);
    EXPECT_NEAR(back.x, 0.0f, 1e-4f);
    EXPECT_NEAR(back.y, 0.0f, 1e-4f);
    EXPECT_NEAR(back.z, 10.0f, 1e-2f);

    // Off centre, with the picture offset inside the presenting window.
    channel->SetDestinationCoords(15, 25);
    EXPECT_EQ(channel->GetDestinationCoords().x, 15);
    // By the default projection x is 160 + 160 * 1.8567 * 1.5 / 20, about 182.3, and y is 100 +
    // 100 * 2.4829 * 0.75 / 20, about 109.3. The present coordinates add 15 and 25 to these.
    const D3DXVECTOR3 offCentre(1.5f, -0.75f, 20);
    const D3DXVECTOR3 present = channel->GetScreenPresentCoordsFromVector(offCentre);
    const D3DXVECTOR3 plain = channel->GetScreenCoordsFromVector(offCentre);
    EXPECT_FLOAT_EQ(present.x, plain.x + 15);
    EXPECT_FLOAT_EQ(present.y, plain.y + 25);
    EXPECT_GT(plain.x, 160.0f); // right of centre
    EXPECT_GT(plain.y, 100.0f); // below centre: screen y grows downwards
    // The conversion to space expects present coordinates and takes the destination offset off
    // again. The first round trip could use plain coordinates because no offset had been set yet.
    const D3DXVECTOR3 again = channel->TransformPositionTo3DSpace(present);
    EXPECT_NEAR(again.x, offCentre.x, 1e-3f);
    EXPECT_NEAR(again.y, offCentre.y, 1e-3f);
    EXPECT_NEAR(again.z, offCentre.z, 5e-2f);

    const RECT rect = channel->GetViewPortRect();
    EXPECT_EQ(rect.right, 320);
    EXPECT_EQ(rect.bottom, 200);
    D3DXMATRIX scaling;
    channel->GetViewPortScalingMatrix(scaling);
    // Multiplied as a row vector, this turns x into 160x + 160 and y into -100y + 100, so (-1, 1)
    // becomes (0, 0) and (1, -1) becomes (320, 200).
    EXPECT_EQ(scaling, D3DXMATRIX(160, 0, 0, 0, 0, -100, 0, 0, 0, 0, 1, 0, 160, 100, 0, 1));
}

// ---------------------------------------------------------------- device users

// The channels in the direct graphics channel's list of device users.
std::vector<Kry_Channel*> DeviceUsers(Kry_Channel* directGraphics) {
    std::vector<Kry_Channel*> users;
    // Positions without a channel are skipped, so the result can be shorter than the child count
    // while keeping its order.
    for (int i = 0; i < directGraphics->GetChildCount(); ++i)
        if (Kry_Channel* child = channelInternal.GetInternalChild(directGraphics, i))
            users.push_back(child);
    return users;
}

TEST_F(DirectGraphicsTest, DeviceUsersJoinTheUniqueChannelAndLeaveItWhenDestroyed) {
    // The test creates no direct graphics channel itself; both users must end up with the same
    // unique one, and be listed there in the order they were created.
    auto* first = CreateAs<Ixo_DX8_D3DDeviceUse>(kDeviceUseChannelGuid);
    auto* second = CreateAs<Ixo_DX8_D3DDeviceUse>(kDeviceUseChannelGuid);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    Ixo_DX8_DirectGraphicsChannel* directGraphics = DirectGraphics();
    ASSERT_NE(directGraphics, nullptr);
    EXPECT_EQ(first->GetDirectGraphics(), directGraphics);
    EXPECT_EQ(second->GetDirectGraphics(), directGraphics);
    EXPECT_EQ(DeviceUsers(directGraphics), (std::vector<Kry_Channel*>{first, second}));

    // Destroyed users leave the list, so a reset reaches only live channels
    // (the sanitizer build would catch a call into a destroyed one).
    group->RemoveChannel(first);
    EXPECT_EQ(DeviceUsers(directGraphics), std::vector<Kry_Channel*>{second});
    EXPECT_TRUE(directGraphics->ResetDevice());

    // Users from another group join the same list, and deleting their whole group has to take them
    // out just as removing a single channel does.
    Kry_ChannelGroup* other = engine.CreateNewGroup("Other", false, 0);
    ASSERT_NE(other, nullptr);
    auto* third = CreateAs<Ixo_DX8_D3DDeviceUse>(kDeviceUseChannelGuid, true, other);
    EXPECT_EQ(DeviceUsers(directGraphics), (std::vector<Kry_Channel*>{second, third}));
    engine.DeleteChannelGroup(other->GetGroupIndex());
    EXPECT_EQ(DeviceUsers(directGraphics), std::vector<Kry_Channel*>{second});
    directGraphics->SetWindowMode(true);
    EXPECT_NE(directGraphics->GetDirect3dDevice(), nullptr);
}

TEST_F(DirectGraphicsTest, UsersOutlivingTheDirectGraphicsChannelForgetIt) {
    auto* user = CreateAs<Ixo_DX8_D3DDeviceUse>(kDeviceUseChannelGuid);
    ASSERT_NE(user, nullptr);
    Kry_Channel* directGraphics = user->GetDirectGraphics();
    ASSERT_NE(directGraphics, nullptr);
    // The unique channels go the way the engine releases them at shutdown.
    directGraphics->GetChannelGroup()->Release();
    // After the release directGraphics must no longer be used, so only the user is asked. It has
    // to answer null, and its own removal afterwards must not reach for the channel that is gone.
    EXPECT_EQ(user->GetDirectGraphics(), nullptr);
    group->RemoveChannel(user);
}

TEST_F(DirectGraphicsTest, OnlyDeviceUsersAreToldToDropTheirObjects) {
    auto* channel = CreateChannel();
    // Any channel may be linked at the position; one of another family has no
    // device objects and none of the calls.
    orvtest::TestChannel stranger;
    ASSERT_GE(channel->SetChild(&stranger, -1, 0), 0);
    EXPECT_TRUE(channel->ResetDevice());
    // The stranger is a local object and is destroyed before the fixture, so it has to be unlinked
    // first or the channel would keep a pointer to it.
    channelInternal.RemoveChild(channel, &stranger);
}

} // namespace

namespace {

// The channel on the OpenGL device: its back buffer follows full-screen switches, and a reset
// that fails through the fault plan is recovered from as on the other devices.
class DirectGraphicsOnOpenGlTest : public orvtest::GraphicsChannelTest {
protected:
    DirectGraphicsOnOpenGlTest() : GraphicsChannelTest(D3DBackend::OpenGL) {}
    void SetUp() override {
        std::string why;
        // Skipping in SetUp keeps the test body from running at all, so a machine without OpenGL
        // reports a skipped test rather than a failed one.
        if (!OpenGlDeviceAvailable(&why)) GTEST_SKIP() << "no OpenGL here: " << why;
    }
    Ixo_DX8_DirectGraphicsChannel* CreateChannel() {
        return CreateAs<Ixo_DX8_DirectGraphicsChannel>(kDirectGraphicsChannelGuid);
    }
    // Clears the back buffer to `color` and presents it; the size the window received.
    std::pair<int, int> PresentCleared(IDirect3DDevice8* device, D3DCOLOR color) {
        // These are EXPECT checks because the fatal ASSERT forms return without a value and cannot
        // be used in a function that returns a pair.
        EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, color, 1.0f, 0), D3D_OK);
        EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        EXPECT_EQ(window.GetLastFrame().front(), color);
        return {window.GetLastFrameWidth(), window.GetLastFrameHeight()};
    }
};

TEST_F(DirectGraphicsOnOpenGlTest, FullScreenSwitchesAndFailedResets) {
    auto* channel = CreateChannel();
    ASSERT_NE(channel->GetDirect3dDevice(), nullptr);
    // Each presentation in this test uses another colour, so a frame left over from an earlier one
    // would not pass for the new one.
    EXPECT_EQ(PresentCleared(channel->GetDirect3dDevice(), 0xFF102030u), std::make_pair(320, 200));

    // The size of the received frame shows that the real back buffer changed, not just the numbers
    // the channel reports.
    channel->SetFullScreenDeviceMode(D3DDISPLAYMODE{800, 600, 60, D3DFMT_X8R8G8B8}, 0, true, true);
    ASSERT_NE(channel->GetDirect3dDevice(), nullptr);
    EXPECT_TRUE(window.IsFullscreen());
    EXPECT_EQ(PresentCleared(channel->GetDirect3dDevice(), 0xFF405060u), std::make_pair(800, 600));

    channel->SetFullScreenDeviceMode(D3DDISPLAYMODE{800, 600, 60, D3DFMT_X8R8G8B8}, 0, true, false);
    ASSERT_NE(channel->GetDirect3dDevice(), nullptr);
    EXPECT_FALSE(window.IsFullscreen());
    EXPECT_EQ(PresentCleared(channel->GetDirect3dDevice(), 0xFF708090u), std::make_pair(320, 200));

    // The same sequence as on the null device: the failed reset drops both objects, and after the
    // pause the next query builds them again. Presenting once more shows that the new device draws
    // into the same window at its 320x200 size.
    plan->reset = D3DERR_DEVICELOST;
    EXPECT_FALSE(channel->ResetDevice());
    EXPECT_EQ(channel->GetDirect3d(), nullptr);
    plan->reset = D3D_OK;
    AdvanceTickCount(2000);
    ASSERT_NE(channel->GetDirect3dDevice(), nullptr);
    EXPECT_EQ(PresentCleared(channel->GetDirect3dDevice(), 0xFFA0B0C0u), std::make_pair(320, 200));
}

} // namespace
