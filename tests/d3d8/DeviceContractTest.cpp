// The device interface's contract: creation and the factory seam, reference counts, state
// defaults, refusal of bad input without drawing, reset, presentation and PNG frames.
#include "NormalMatrix.h"
#include "PngImage.h"
#include "Window.h"
#include "d3d8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Render states are DWORDs even where Direct3D means a float, so a float state carries the bit
// pattern: Bits(1.0f) is 0x3F800000, not 1. A plain cast would store a tiny denormal instead.
DWORD Bits(float value) {
    return std::bit_cast<DWORD>(value);
}

// The member order and the absence of padding must match kColorFvf: four floats and a packed ARGB
// colour make 20 bytes. Because of XYZRHW the coordinates are already in pixels of the target,
// with no transform or lighting applied, so a test can work out by hand which pixels a draw
// covers.
struct ColorVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
};
constexpr DWORD kColorFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

// A device on a headless window, with the fault plan it was made with.
class DeviceBase : public ::testing::Test {
protected:
    // Backend() is virtual, so DeviceFixture gets its parameter's backend through this same path.
    // That works because gtest calls SetUp after the whole object has been constructed.
    void SetUp() override { Make(Backend(), D3DFMT_D24S8); }
    void TearDown() override { Drop(); }
    virtual D3DBackend Backend() const { return D3DBackend::Software; }

    // Builds window, interface and device afresh, and may be called again in the middle of a test
    // to get another depth format or backend. Each call makes a new fault plan, so faults and
    // counts of an earlier device do not carry over. The assertions here return from Make alone,
    // not from the test that called it.
    void Make(D3DBackend backend, D3DFORMAT depth) {
        // The old device has to go before window_ is replaced below, since it was created on that
        // window. Dropping also checks that the test has let go of everything that held the old
        // device.
        Drop();
        faults_ = std::make_shared<D3DFaultPlan>();
        direct3d_ = CreateDirect3D8(backend, faults_);
        ASSERT_NE(direct3d_, nullptr);
        window_ = std::make_unique<PlatformWindow>(32, 24);
        // Width, height and format of the back buffer stay 0 here. CreateDevice fills them in
        // through the pointer it gets, which WindowedDeviceTakesTheWindowSize checks and the reset
        // test builds on.
        params_ = {};
        params_.Windowed = TRUE;
        params_.SwapEffect = D3DSWAPEFFECT_DISCARD;
        // D3DFMT_UNKNOWN stands for no depth buffer at all, which changes the default of
        // D3DRS_ZENABLE.
        params_.EnableAutoDepthStencil = depth != D3DFMT_UNKNOWN;
        params_.AutoDepthStencilFormat = depth;
        ASSERT_EQ(direct3d_->CreateDevice(0, D3DDEVTYPE_HAL, window_.get(),
                                          D3DCREATE_SOFTWARE_VERTEXPROCESSING, &params_, &device_),
                  D3D_OK);
    }

    // Releases the device before the interface that made it. The expected count of 0 is a leak
    // check for every test: a resource that a test forgot to release still holds a reference to
    // the device and makes this fail. The pointers are nulled so that a second call, or one after
    // a skipped SetUp, does nothing.
    void Drop() {
        if (device_) {
            EXPECT_EQ(device_->Release(), 0u);
        }
        if (direct3d_) {
            EXPECT_EQ(direct3d_->Release(), 0u);
        }
        device_ = nullptr;
        direct3d_ = nullptr;
    }

    // Reads the target as rows of 32 pixels from the top, so pixel (x, y) is at y * 32 + x; for
    // instance 12 * 32 + 16 is the centre. The size is fixed to that of the window in Make, so it
    // does not fit a device that was reset to another size.
    std::vector<std::uint32_t> BackBuffer() {
        std::vector<std::uint32_t> pixels(32 * 24);
        EXPECT_EQ(device_->GetBackBufferPixels(pixels.data(), 32, 24), D3D_OK);
        return pixels;
    }

    // The caller owns the returned reference and must release it before Drop. The buffer is 60
    // bytes long and lies in the default pool; the lock tests depend on the length and the reset
    // test on the pool. Its white triangle covers the upper left half of the target and winds
    // clockwise on the screen, so the default culling keeps it.
    IDirect3DVertexBuffer8* MakeTriangleBuffer() {
        IDirect3DVertexBuffer8* buffer = nullptr;
        EXPECT_EQ(device_->CreateVertexBuffer(3 * sizeof(ColorVertex), 0, kColorFvf,
                                              D3DPOOL_DEFAULT, &buffer),
                  D3D_OK);
        BYTE* data = nullptr;
        EXPECT_EQ(buffer->Lock(0, 0, &data, 0), D3D_OK);
        const ColorVertex v[3] = {{0, 0, 0.5f, 1, 0xFFFFFFFF},
                                  {32, 0, 0.5f, 1, 0xFFFFFFFF},
                                  {0, 24, 0.5f, 1, 0xFFFFFFFF}};
        std::memcpy(data, v, sizeof(v));
        buffer->Unlock();
        return buffer;
    }

    // Shared with the interface and the device, so a test can change an answer while the device
    // lives and the next call sees it. It also carries the call counts that tests read back.
    std::shared_ptr<D3DFaultPlan> faults_;
    IDirect3D8* direct3d_ = nullptr;
    IDirect3DDevice8* device_ = nullptr;
    std::unique_ptr<PlatformWindow> window_;
    D3DPRESENT_PARAMETERS params_{};
};

// The contract holds on every backend that draws; the OpenGL one is skipped where no OpenGL
// context can be made.
class DeviceFixture : public DeviceBase, public ::testing::WithParamInterface<D3DBackend> {
protected:
    // The skip returns before a device is made. gtest then leaves out the test body but still runs
    // TearDown, where Drop finds null pointers and has nothing to do.
    void SetUp() override {
        std::string why;
        if (GetParam() == D3DBackend::OpenGL && !OpenGlDeviceAvailable(&why))
            GTEST_SKIP() << "no OpenGL here: " << why;
        DeviceBase::SetUp();
    }
    D3DBackend Backend() const override { return GetParam(); }
};

// The last argument names the instances, so a failing test reads as .../OpenGL or .../Software
// rather than by index. gtest accepts letters, digits and underscores in such names.
INSTANTIATE_TEST_SUITE_P(Backends, DeviceFixture,
                         ::testing::Values(D3DBackend::Software, D3DBackend::OpenGL),
                         [](const auto& info) {
                             return info.param == D3DBackend::OpenGL ? "OpenGL" : "Software";
                         });

TEST(Direct3DCreate, GivesTheSoftwareBackendForVersion220Only) {
    EXPECT_EQ(Direct3DCreate8(219), nullptr);
    // D3D_SDK_VERSION is 220 in Direct3D 8. The version is compared exactly: 219, one less, gives
    // a null interface above.
    IDirect3D8* direct3d = Direct3DCreate8(D3D_SDK_VERSION);
    ASSERT_NE(direct3d, nullptr);
    D3DADAPTER_IDENTIFIER8 id{};
    EXPECT_EQ(direct3d->GetAdapterIdentifier(0, 0, &id), D3D_OK);
    EXPECT_STREQ(id.Description, "Orvane software rasterizer");
    // There is a single adapter, number 0, so 1 is already out of range.
    EXPECT_EQ(direct3d->GetAdapterIdentifier(1, 0, &id), D3DERR_INVALIDCALL);
    EXPECT_EQ(direct3d->Release(), 0u);
}

// Shows that code which calls Direct3DCreate8 itself can be handed a device that fails on demand.
// The lambda holds the plan by shared pointer, so changing faults after the interface exists still
// changes its answers.
TEST(Direct3DCreate, FactorySeamInstallsAFailingDevice) {
    auto faults = std::make_shared<D3DFaultPlan>();
    faults->createDevice = D3DERR_NOTAVAILABLE;
    faults->refuseD24S8 = true;
    SetDirect3DFactory([faults](UINT) { return CreateDirect3D8(D3DBackend::Null, faults); });
    IDirect3D8* direct3d = Direct3DCreate8(D3D_SDK_VERSION);
    // The factory is global to the process, so it is taken out before the first assertion. If the
    // assertion below ended the test first, later tests would get the null backend from
    // Direct3DCreate8.
    SetDirect3DFactory(nullptr);
    ASSERT_NE(direct3d, nullptr);

    // The depth format rule of the graphics channel sees an adapter with D16 only.
    EXPECT_EQ(direct3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL,
                                          D3DRTYPE_SURFACE, D3DFMT_D24S8),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(direct3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8,
                                               D3DFMT_D16),
              D3D_OK);

    PlatformWindow window(16, 16);
    D3DPRESENT_PARAMETERS pp{};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    // A junk pointer that is not null, so the check below proves that a failed CreateDevice writes
    // null to its output rather than leaving it untouched.
    IDirect3DDevice8* device = reinterpret_cast<IDirect3DDevice8*>(0x1);
    EXPECT_EQ(direct3d->CreateDevice(0, D3DDEVTYPE_HAL, &window, D3DCREATE_MIXED_VERTEXPROCESSING,
                                     &pp, &device),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(device, nullptr);
    // A failed creation counts as an attempt too.
    EXPECT_EQ(faults->counts.createDevice, 1u);

    // Lifting the fault is enough: the same interface, not a new one, now makes a device.
    faults->createDevice = D3D_OK;
    ASSERT_EQ(direct3d->CreateDevice(0, D3DDEVTYPE_HAL, &window, D3DCREATE_MIXED_VERTEXPROCESSING,
                                     &pp, &device),
              D3D_OK);
    EXPECT_EQ(device->Release(), 0u);
    EXPECT_EQ(direct3d->Release(), 0u);

    // Without a factory the software backend is back.
    IDirect3D8* plain = Direct3DCreate8(D3D_SDK_VERSION);
    D3DADAPTER_IDENTIFIER8 id{};
    plain->GetAdapterIdentifier(0, 0, &id);
    EXPECT_STREQ(id.Description, "Orvane software rasterizer");
    plain->Release();
}

// Each case starts from parameters that are good except for one spoiled field, so a refusal can be
// put down to that field. The three calls after the loop keep the good parameters and spoil the
// other arguments of CreateDevice in turn.
TEST(Direct3DCreate, DeviceCreationRefusesBadParameters) {
    IDirect3D8* direct3d = Direct3DCreate8(D3D_SDK_VERSION);
    PlatformWindow window(16, 16);
    D3DPRESENT_PARAMETERS good{};
    good.Windowed = TRUE;
    good.SwapEffect = D3DSWAPEFFECT_DISCARD;
    // The lambdas capture nothing, so they convert to plain function pointers and the table needs
    // no std::function.
    struct Case {
        const char* what;
        void (*spoil)(D3DPRESENT_PARAMETERS&);
    } cases[] = {
        {"swap effect 0", [](D3DPRESENT_PARAMETERS& p) { p.SwapEffect = D3DSWAPEFFECT(0); }},
        {"16-bit back buffer",
         [](D3DPRESENT_PARAMETERS& p) { p.BackBufferFormat = D3DFMT_R5G6B5; }},
        {"colour depth format",
         [](D3DPRESENT_PARAMETERS& p) {
             p.EnableAutoDepthStencil = TRUE;
             p.AutoDepthStencilFormat = D3DFMT_X8R8G8B8;
         }},
        {"full screen without size", [](D3DPRESENT_PARAMETERS& p) { p.Windowed = FALSE; }},
        {"huge back buffer", [](D3DPRESENT_PARAMETERS& p) { p.BackBufferWidth = 100000; }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps one spoiled field from leaking into the next case.
        D3DPRESENT_PARAMETERS p = good;
        c.spoil(p);
        IDirect3DDevice8* device = nullptr;
        EXPECT_EQ(direct3d->CreateDevice(0, D3DDEVTYPE_HAL, &window,
                                         D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &device),
                  D3DERR_INVALIDCALL)
            << c.what;
        EXPECT_EQ(device, nullptr) << c.what;
    }
    IDirect3DDevice8* device = nullptr;
    EXPECT_EQ(direct3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr,
                                     D3DCREATE_SOFTWARE_VERTEXPROCESSING, &good, &device),
              D3DERR_INVALIDCALL)
        << "no window at all";
    EXPECT_EQ(direct3d->CreateDevice(0, D3DDEVTYPE_HAL, &window, 0, &good, &device),
              D3DERR_INVALIDCALL)
        << "no vertex processing flag";
    EXPECT_EQ(direct3d->CreateDevice(0, D3DDEVTYPE_HAL, &window,
                                     D3DCREATE_SOFTWARE_VERTEXPROCESSING, nullptr, &device),
              D3DERR_INVALIDCALL);
    direct3d->Release();
}

// Make leaves the back buffer's size and format at 0, so the numbers checked here were written
// into params_ by CreateDevice: the size from the 32 x 24 window and the 32-bit format as its
// choice. The viewport starts as the whole target with depths up to 1.
TEST_P(DeviceFixture, WindowedDeviceTakesTheWindowSize) {
    EXPECT_EQ(params_.BackBufferWidth, 32u);
    EXPECT_EQ(params_.BackBufferHeight, 24u);
    EXPECT_EQ(params_.BackBufferFormat, D3DFMT_X8R8G8B8);
    D3DVIEWPORT8 vp{};
    ASSERT_EQ(device_->GetViewport(&vp), D3D_OK);
    EXPECT_EQ(vp.Width, 32u);
    EXPECT_EQ(vp.Height, 24u);
    EXPECT_EQ(vp.MaxZ, 1.0f);
}

TEST_P(DeviceFixture, RenderStatesReadBackWithTheirDefaults) {
    // Float states are listed by their bits. D3DRS_ZENABLE is the one default here that depends on
    // how the device was made; the end of the test makes a device without a depth buffer to see
    // the other value.
    const struct {
        D3DRENDERSTATETYPE state;
        DWORD value;
    } defaults[] = {
        {D3DRS_ZENABLE, D3DZB_TRUE}, // a depth buffer was asked for
        {D3DRS_FILLMODE, D3DFILL_SOLID},
        {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
        {D3DRS_ZWRITEENABLE, TRUE},
        {D3DRS_ALPHATESTENABLE, FALSE},
        {D3DRS_LASTPIXEL, TRUE},
        {D3DRS_SRCBLEND, D3DBLEND_ONE},
        {D3DRS_DESTBLEND, D3DBLEND_ZERO},
        {D3DRS_CULLMODE, D3DCULL_CCW},
        {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
        {D3DRS_ALPHAREF, 0},
        {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
        {D3DRS_DITHERENABLE, FALSE},
        {D3DRS_ALPHABLENDENABLE, FALSE},
        {D3DRS_SPECULARENABLE, FALSE},
        {D3DRS_FOGEND, Bits(1.0f)},
        {D3DRS_STENCILMASK, 0xFFFFFFFF},
        {D3DRS_TEXTUREFACTOR, 0xFFFFFFFF},
        {D3DRS_CLIPPING, TRUE},
        {D3DRS_LIGHTING, TRUE},
        {D3DRS_AMBIENT, 0},
        {D3DRS_COLORVERTEX, TRUE},
        {D3DRS_LOCALVIEWER, TRUE},
        {D3DRS_NORMALIZENORMALS, FALSE},
        {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1},
        {D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2},
        {D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL},
        {D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL},
        {D3DRS_SOFTWAREVERTEXPROCESSING, TRUE},
        {D3DRS_POINTSIZE, Bits(1.0f)},
        {D3DRS_POINTSIZE_MAX, Bits(64.0f)},
        {D3DRS_COLORWRITEENABLE, 0xF},
        {D3DRS_BLENDOP, D3DBLENDOP_ADD},
        {D3DRS_NORMALORDER, 1},
    };
    for (const auto& d : defaults) {
        // A value that is no default in the table, so a call that answers D3D_OK without writing
        // the output fails the comparison.
        DWORD value = 0xDEADBEEF;
        EXPECT_EQ(device_->GetRenderState(d.state, &value), D3D_OK) << d.state;
        EXPECT_EQ(value, d.value) << "render state " << d.state;
    }
    // Every number that the graphics channel reads back exists.
    for (DWORD state : {7,   8,   9,   10,  14,  15,  16,  19,  20,  22,  23,  24, 25, 26,
                        27,  28,  29,  30,  34,  35,  36,  37,  38,  40,  47,  48, 52, 60,
                        128, 137, 139, 143, 145, 148, 151, 168, 170, 171, 172, 173}) {
        DWORD value;
        EXPECT_EQ(device_->GetRenderState(D3DRENDERSTATETYPE(state), &value), D3D_OK) << state;
    }
    // A device without a depth buffer starts with the depth test off.
    Make(Backend(), D3DFMT_UNKNOWN);
    // Starts as 1, the value of D3DZB_TRUE, so the expected D3DZB_FALSE must really have been
    // written.
    DWORD z = 1;
    EXPECT_EQ(device_->GetRenderState(D3DRS_ZENABLE, &z), D3D_OK);
    EXPECT_EQ(z, D3DZB_FALSE);
}

TEST_P(DeviceFixture, TextureStageStatesReadBackWithTheirDefaults) {
    // The stages differ by default: stage 0 modulates, later ones are disabled, and each takes the
    // texture coordinates of its own number, so stage 3 reads set 3. That is why the rows name a
    // stage as well as a type.
    const struct {
        DWORD stage;
        D3DTEXTURESTAGESTATETYPE type;
        DWORD value;
    } defaults[] = {
        {0, D3DTSS_COLOROP, D3DTOP_MODULATE},   {1, D3DTSS_COLOROP, D3DTOP_DISABLE},
        {0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1}, {7, D3DTSS_ALPHAOP, D3DTOP_DISABLE},
        {0, D3DTSS_COLORARG1, D3DTA_TEXTURE},   {0, D3DTSS_COLORARG2, D3DTA_CURRENT},
        {3, D3DTSS_TEXCOORDINDEX, 3},           {0, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP},
        {0, D3DTSS_MAGFILTER, D3DTEXF_POINT},   {0, D3DTSS_MIPFILTER, D3DTEXF_NONE},
        {0, D3DTSS_MAXANISOTROPY, 1},           {0, D3DTSS_TEXTURETRANSFORMFLAGS, 0},
        {5, D3DTSS_RESULTARG, D3DTA_CURRENT},   {0, D3DTSS_BUMPENVMAT00, 0},
    };
    for (const auto& d : defaults) {
        DWORD value = 0xDEADBEEF;
        EXPECT_EQ(device_->GetTextureStageState(d.stage, d.type, &value), D3D_OK);
        EXPECT_EQ(value, d.value) << "stage " << d.stage << " type " << d.type;
    }
}

TEST_P(DeviceFixture, StateNumbersOutOfRangeAreRefused) {
    DWORD value = 0;
    // The list mixes holes inside the numbering, such as 6 and 138, with numbers past its end, 174
    // and the largest DWORD. A bounds check alone would let the holes through, and an index taken
    // from the largest would reach far outside a table.
    for (DWORD state : {0u, 6u, 11u, 138u, 144u, 149u, 169u, 174u, 0xFFFFFFFFu}) {
        EXPECT_EQ(device_->SetRenderState(D3DRENDERSTATETYPE(state), 1), D3DERR_INVALIDCALL)
            << state;
        EXPECT_EQ(device_->GetRenderState(D3DRENDERSTATETYPE(state), &value), D3DERR_INVALIDCALL)
            << state;
    }
    const struct {
        DWORD stage;
        DWORD type;
    } stages[] = {{8, D3DTSS_COLOROP}, {0, 0}, {0, 12}, {0, 29}, {0xFFFFFFFF, 1}};
    for (const auto& s : stages) {
        EXPECT_EQ(device_->SetTextureStageState(s.stage, D3DTEXTURESTAGESTATETYPE(s.type), 1),
                  D3DERR_INVALIDCALL);
        EXPECT_EQ(device_->GetTextureStageState(s.stage, D3DTEXTURESTAGESTATETYPE(s.type), &value),
                  D3DERR_INVALIDCALL);
    }
    // Values that the rasterizer could not interpret are refused too, and leave the state.
    EXPECT_EQ(device_->SetRenderState(D3DRS_CULLMODE, 4), D3DERR_INVALIDCALL);
    // Blend factors start at 1, so 0 is below the range, while culling mode 4 above and texture
    // operation 27 below are each one past the last valid value.
    EXPECT_EQ(device_->SetRenderState(D3DRS_SRCBLEND, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->SetTextureStageState(0, D3DTSS_COLOROP, 27), D3DERR_INVALIDCALL);
    // The refused 4 must not have been stored: the state still reads as its default.
    EXPECT_EQ(device_->GetRenderState(D3DRS_CULLMODE, &value), D3D_OK);
    EXPECT_EQ(value, D3DCULL_CCW);
    EXPECT_EQ(device_->GetRenderState(D3DRS_CULLMODE, nullptr), D3DERR_INVALIDCALL);
}

TEST_P(DeviceFixture, TransformsLightsAndMaterialRoundTrip) {
    // All sixteen entries differ, with m[1][2] holding 6 for example, so a transposed or partly
    // copied matrix cannot pass the byte comparison.
    D3DMATRIX m{};
    for (int i = 0; i < 16; ++i)
        m.m[i / 4][i % 4] = static_cast<float>(i);
    for (auto state : {D3DTS_VIEW, D3DTS_PROJECTION, D3DTS_TEXTURE7, D3DTS_WORLD}) {
        D3DMATRIX back{};
        ASSERT_EQ(device_->SetTransform(state, &m), D3D_OK);
        ASSERT_EQ(device_->GetTransform(state, &back), D3D_OK);
        EXPECT_EQ(std::memcmp(&m, &back, sizeof(m)), 0) << state;
    }
    // Number 4 lies in the gap between the projection (3) and the first texture transform (16).
    EXPECT_EQ(device_->SetTransform(D3DTRANSFORMSTATETYPE(4), &m), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->SetTransform(D3DTS_VIEW, nullptr), D3DERR_INVALIDCALL);

    D3DLIGHT8 light{};
    // A light that was neither set nor enabled does not exist yet, so reading it is an error
    // rather than a default light.
    EXPECT_EQ(device_->GetLight(3, &light), D3DERR_INVALIDCALL);
    light.Type = D3DLIGHT_POINT;
    light.Range = 10.0f;
    light.Attenuation0 = 1.0f;
    ASSERT_EQ(device_->SetLight(3, &light), D3D_OK);
    D3DLIGHT8 back{};
    ASSERT_EQ(device_->GetLight(3, &back), D3D_OK);
    EXPECT_EQ(back.Range, 10.0f);
    // The light types are 1 to 3, so 7 is refused.
    light.Type = D3DLIGHTTYPE(7);
    EXPECT_EQ(device_->SetLight(4, &light), D3DERR_INVALIDCALL);

    // Enabling a light that was never set gives Direct3D's default light.
    ASSERT_EQ(device_->LightEnable(9, TRUE), D3D_OK);
    ASSERT_EQ(device_->GetLight(9, &back), D3D_OK);
    EXPECT_EQ(back.Type, D3DLIGHT_DIRECTIONAL);
    EXPECT_EQ(back.Direction.z, 1.0f);
    BOOL enabled = FALSE;
    EXPECT_EQ(device_->GetLightEnable(9, &enabled), D3D_OK);
    EXPECT_TRUE(enabled);
    // No more than eight lights shine at once.
    for (DWORD i = 10; i < 17; ++i)
        EXPECT_EQ(device_->LightEnable(i, TRUE), D3D_OK);
    // Light 9 and lights 10 to 16 make eight enabled ones, and this would be the ninth. The limit
    // is on how many are enabled, not on the index. Light 3 was set but not enabled, so it does
    // not count.
    EXPECT_EQ(device_->LightEnable(17, TRUE), D3DERR_INVALIDCALL);

    D3DMATERIAL8 material{};
    // A NaN would spread through the specular computation of every vertex lit with this material,
    // so the device turns it away when it is set.
    material.Power = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(device_->SetMaterial(&material), D3DERR_INVALIDCALL);
}

TEST_P(DeviceFixture, ResourcesKeepTheDeviceAliveAndBindingsKeepResources) {
    IDirect3DTexture8* texture = nullptr;
    // Asking for 0 levels means the full chain: 8, 4, 2 and 1 texels wide, hence the four levels
    // below.
    ASSERT_EQ(device_->CreateTexture(8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture),
              D3D_OK);
    EXPECT_EQ(texture->GetLevelCount(), 4u);
    EXPECT_EQ(device_->AddRef(), 3u); // ours, the texture's, this one
    EXPECT_EQ(device_->Release(), 2u);

    // A binding keeps the texture alive without showing up in its reference count. So the
    // program's Release returns 0 while the object still exists, GetTexture can hand out a counted
    // reference again, and releasing that one returns 0 once more.
    ASSERT_EQ(device_->SetTexture(2, texture), D3D_OK);
    // The program lets go; the binding keeps the texture usable.
    EXPECT_EQ(texture->Release(), 0u);
    IDirect3DBaseTexture8* bound = nullptr;
    ASSERT_EQ(device_->GetTexture(2, &bound), D3D_OK);
    ASSERT_EQ(bound, texture);
    EXPECT_EQ(bound->GetLevelCount(), 4u);
    EXPECT_EQ(bound->Release(), 0u);
    // Unbinding frees it (the sanitizer build reports a leak or a use after free here).
    EXPECT_EQ(device_->SetTexture(2, nullptr), D3D_OK);

    IDirect3DVertexBuffer8* buffer = MakeTriangleBuffer();
    ASSERT_EQ(device_->SetStreamSource(0, buffer, sizeof(ColorVertex)), D3D_OK);
    // GetDevice adds a reference to the device. Without the Release below, the device would end
    // with a count of 1 and Drop would report it.
    IDirect3DDevice8* owner = nullptr;
    ASSERT_EQ(buffer->GetDevice(&owner), D3D_OK);
    EXPECT_EQ(owner, device_);
    owner->Release();
    // The buffer stays bound to stream 0, but with the program's last reference gone it no longer
    // counts against the device. Otherwise device and bound buffer would keep each other alive and
    // the final count in Drop could not reach 0.
    EXPECT_EQ(buffer->Release(), 0u);
    // The device goes last and takes the still bound buffer with it (see TearDown).
}

TEST_P(DeviceFixture, ResourceCreationRefusesBadArguments) {
    IDirect3DTexture8* texture = nullptr;
    EXPECT_EQ(device_->CreateTexture(0, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->CreateTexture(8192, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture),
              D3DERR_INVALIDCALL);
    // An 8 x 8 texture has four levels at most, so the fifth has no size left to be.
    EXPECT_EQ(device_->CreateTexture(8, 8, 5, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->CreateTexture(8, 8, 1, 0, D3DFMT_D16, D3DPOOL_MANAGED, &texture),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, nullptr),
              D3DERR_INVALIDCALL);
    // None of the refused calls above may leave a pointer behind.
    EXPECT_EQ(texture, nullptr);
    IDirect3DVertexBuffer8* vb = nullptr;
    EXPECT_EQ(device_->CreateVertexBuffer(0, 0, 0, D3DPOOL_DEFAULT, &vb), D3DERR_INVALIDCALL);
    // Eight bytes are less than the 20 of one ColorVertex.
    EXPECT_EQ(device_->CreateVertexBuffer(8, 0, kColorFvf, D3DPOOL_DEFAULT, &vb),
              D3DERR_INVALIDCALL); // shorter than one vertex
    EXPECT_EQ(device_->CreateVertexBuffer(64, 0, D3DFVF_XYZB1, D3DPOOL_DEFAULT, &vb),
              D3DERR_INVALIDCALL);
    // With a vertex format of 0 there is no vertex size to check against, so it is the length
    // itself that fails. It lies just under 4 GB, where rounding up could wrap to a small number,
    // and the answer is out of memory rather than a bad call.
    EXPECT_EQ(device_->CreateVertexBuffer(0xFFFFFFF0u, 0, 0, D3DPOOL_DEFAULT, &vb),
              D3DERR_OUTOFVIDEOMEMORY);
    IDirect3DIndexBuffer8* ib = nullptr;
    EXPECT_EQ(device_->CreateIndexBuffer(16, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &ib),
              D3DERR_INVALIDCALL);

    // Locks stay inside the buffer.
    vb = MakeTriangleBuffer();
    // Junk again, to show that a refused Lock nulls the pointer instead of leaving an old one in
    // the caller's hands.
    BYTE* data = reinterpret_cast<BYTE*>(0x1);
    // The buffer is 60 bytes long, so offset 60 is already past the last byte. The next lock
    // starts inside but ends at 40 + 21 = 61, one byte too far.
    EXPECT_EQ(vb->Lock(60, 0, &data, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(vb->Lock(40, 21, &data, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(vb->Lock(0, 0, nullptr, 0), D3DERR_INVALIDCALL);
    // No Lock has succeeded on this buffer since it was filled, so there is nothing to unlock.
    EXPECT_EQ(vb->Unlock(), D3DERR_INVALIDCALL);
    vb->Release();
    // Two levels, 8 x 8 and 4 x 4. Level 2 therefore does not exist, although a full chain would
    // have it.
    ASSERT_EQ(device_->CreateTexture(8, 8, 2, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture),
              D3D_OK);
    D3DLOCKED_RECT locked{};
    const RECT outside{0, 0, 5, 5};
    EXPECT_EQ(texture->LockRect(1, &locked, &outside, 0), D3DERR_INVALIDCALL); // level 1 is 4x4
    EXPECT_EQ(texture->LockRect(2, &locked, nullptr, 0), D3DERR_INVALIDCALL);
    const RECT inside{1, 2, 3, 4};
    ASSERT_EQ(texture->LockRect(1, &locked, &inside, 0), D3D_OK);
    // The pitch is that of a whole row of the level, 4 texels of 4 bytes, and not of the 2 texels
    // that the rectangle is wide. A caller who steps by the rectangle's width would land in the
    // wrong row.
    EXPECT_EQ(locked.Pitch, 16);
    EXPECT_EQ(texture->UnlockRect(1), D3D_OK);
    texture->Release();
}

TEST_P(DeviceFixture, BadDrawsAreRefusedAndDrawNothing) {
    IDirect3DVertexBuffer8* vb = MakeTriangleBuffer();
    IDirect3DIndexBuffer8* ib = nullptr;
    ASSERT_EQ(device_->CreateIndexBuffer(6 * 2, 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &ib), D3D_OK);
    BYTE* data = nullptr;
    ASSERT_EQ(ib->Lock(0, 0, &data, 0), D3D_OK);
    const std::uint16_t indices[6] = {0, 1, 2, 0, 1, 3}; // the second triangle reaches vertex 3
    std::memcpy(data, indices, sizeof(indices));
    ib->Unlock();
    // The target becomes plain black, so any pixel of the white triangle that slips through a
    // refused draw shows in the check further down.
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);

    // Outside a scene nothing draws.
    ASSERT_EQ(device_->SetVertexShader(kColorFvf), D3D_OK);
    ASSERT_EQ(device_->SetStreamSource(0, vb, sizeof(ColorVertex)), D3D_OK);
    ASSERT_EQ(device_->SetIndices(ib, 0), D3D_OK);
    EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);

    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    EXPECT_EQ(device_->BeginScene(), D3DERR_INVALIDCALL);
    // The draws run while this table is being filled, in the order written and inside the scene;
    // the loop after it merely compares results. Some of the sums: a strip of 0xFFFFFFFF triangles
    // needs two more vertices than that, which wraps to 1 in 32 bits. Indices from 3 on for two
    // triangles end at 9 of 6. A minimum of 1 with 2 vertices allows indices 1 and 2, but the
    // first index is 0.
    const struct {
        const char* what;
        HRESULT hr;
    } cases[] = {
        {"vertices past the buffer", device_->DrawPrimitive(D3DPT_TRIANGLELIST, 1, 1)},
        {"two triangles from three vertices", device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2)},
        {"unknown primitive type", device_->DrawPrimitive(D3DPRIMITIVETYPE(7), 0, 1)},
        {"count overflowing the vertex range",
         device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 0xFFFFFFFFu)},
        {"index beyond the vertex count",
         device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 3, 0, 2)},
        {"index below the announced minimum",
         device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 1, 2, 0, 1)},
        {"announced range past the buffer",
         device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 1)},
        {"indices past the index buffer",
         device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 3, 3, 2)},
        {"more primitives than the device takes",
         device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 0x1000000, indices, sizeof(ColorVertex))},
        {"user data without a pointer",
         device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, nullptr, sizeof(ColorVertex))},
        {"stride shorter than the vertex",
         device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, indices, 4)},
        {"user indices beyond their range",
         device_->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 3, 2, indices, D3DFMT_INDEX16,
                                         indices, sizeof(ColorVertex))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.hr, D3DERR_INVALIDCALL) << c.what;
    // A base vertex index moves every index of the draw: 1 + 2 is past the 3 vertices.
    ASSERT_EQ(device_->SetVertexShader(kColorFvf), D3D_OK);
    // In Direct3D a draw from user memory can leave stream 0 and the indices unset. They are set
    // again here so that the refusal below comes from the base vertex and not from a missing
    // buffer.
    ASSERT_EQ(device_->SetStreamSource(0, vb, sizeof(ColorVertex)), D3D_OK);
    ASSERT_EQ(device_->SetIndices(ib, 1), D3D_OK);
    EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 3, 0, 1), D3DERR_INVALIDCALL);
    // Without a vertex format nothing draws.
    EXPECT_EQ(device_->SetVertexShader(D3DFVF_XYZB5), D3DERR_INVALIDCALL);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    // Scenes do not nest and must pair up, so a second end is refused just like the second begin
    // above.
    EXPECT_EQ(device_->EndScene(), D3DERR_INVALIDCALL);

    for (std::uint32_t pixel : BackBuffer())
        ASSERT_EQ(pixel, 0xFF000000u);

    // The same state draws once the arguments are right.
    ASSERT_EQ(device_->SetIndices(ib, 0), D3D_OK);
    // The vertex format is not set again. This draw succeeding also shows that the refused
    // D3DFVF_XYZB5 left the earlier format in place.
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 3, 0, 1), D3D_OK);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    // Pixel (0, 0) is the corner where the triangle's top and left edges meet, and Direct3D's fill
    // rule gives pixels on such edges to the triangle.
    EXPECT_EQ(BackBuffer()[0], 0xFFFFFFFFu);
    vb->Release();
    ib->Release();
}

TEST_P(DeviceFixture, ClearStaysInsideViewportAndRectangles) {
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    // The viewport spans pixels 4 to 11 both ways. Cut with it, the first rectangle clears 4 and
    // 5, and the second, which reaches far outside the target, clears 10 and 11. Right and bottom
    // bounds are exclusive, so (6, 6) stays black, and (12, 12) does too because it lies outside
    // the viewport though inside the rectangle.
    const D3DVIEWPORT8 vp{4, 4, 8, 8, 0.0f, 1.0f};
    ASSERT_EQ(device_->SetViewport(&vp), D3D_OK);
    const D3DRECT rects[2] = {{0, 0, 6, 6}, {10, 10, 100, 100}};
    ASSERT_EQ(device_->Clear(2, rects, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL,
                             0xFF00FF00, 0.5f, 3),
              D3D_OK);
    const auto pixels = BackBuffer();
    auto at = [&](int x, int y) { return pixels[static_cast<std::size_t>(y) * 32 + x]; };
    EXPECT_EQ(at(3, 3), 0xFF000000u);
    EXPECT_EQ(at(4, 4), 0xFF00FF00u);
    EXPECT_EQ(at(6, 6), 0xFF000000u);
    EXPECT_EQ(at(11, 11), 0xFF00FF00u);
    EXPECT_EQ(at(12, 12), 0xFF000000u);

    // A clear that names no buffer is an error, and so is a depth outside 0 to 1 in the next call.
    EXPECT_EQ(device_->Clear(0, nullptr, 0, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.5f, 0), D3DERR_INVALIDCALL);
    // 30 + 8 = 38 reaches past the target's 32 columns. A viewport is refused in that case, not
    // cut to fit, whereas the clear rectangles above are cut.
    const D3DVIEWPORT8 outside{30, 0, 8, 8, 0.0f, 1.0f};
    EXPECT_EQ(device_->SetViewport(&outside), D3DERR_INVALIDCALL);
    // D16 has no stencil to clear.
    Make(Backend(), D3DFMT_D16);
    EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
}

TEST_P(DeviceFixture, PresentHandsTheBackBufferToTheWindow) {
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(window_->GetPresentCount(), 1u);
    ASSERT_EQ(window_->GetLastFrameWidth(), 32);
    ASSERT_EQ(window_->GetLastFrameHeight(), 24);
    EXPECT_EQ(window_->GetLastFrame()[0], 0xFF336699u);

    // The third argument sends this one frame to another window; the count of the device's own
    // window stays at 1.
    PlatformWindow other(8, 8);
    ASSERT_EQ(device_->Present(nullptr, nullptr, &other, nullptr), D3D_OK);
    EXPECT_EQ(other.GetPresentCount(), 1u);
    EXPECT_EQ(window_->GetPresentCount(), 1u);

    // Presenting between BeginScene and EndScene is refused, since the frame is not finished.
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
}

TEST_P(DeviceFixture, ResetNeedsDefaultPoolResourcesGoneAndRestoresDefaults) {
    IDirect3DVertexBuffer8* vb = MakeTriangleBuffer();
    ASSERT_EQ(device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
    // params_ already holds the size and format that CreateDevice filled in, so only the size is
    // changed for the reset.
    D3DPRESENT_PARAMETERS pp = params_;
    pp.BackBufferWidth = 64;
    pp.BackBufferHeight = 48;
    // The vertex buffer lies in the default pool, whose resources do not survive a reset. The
    // device refuses until the program has released them, and after the Release below the same
    // parameters are accepted.
    EXPECT_EQ(device_->Reset(&pp), D3DERR_INVALIDCALL);
    vb->Release();
    ASSERT_EQ(device_->Reset(&pp), D3D_OK);
    DWORD cull = 0;
    device_->GetRenderState(D3DRS_CULLMODE, &cull);
    // Culling was switched off before the reset, so reading the default again shows that render
    // states do not carry over. The viewport likewise takes the new width of 64.
    EXPECT_EQ(cull, D3DCULL_CCW);
    D3DVIEWPORT8 vp{};
    device_->GetViewport(&vp);
    EXPECT_EQ(vp.Width, 64u);

    faults_->reset = D3DERR_DEVICELOST;
    EXPECT_EQ(device_->Reset(&pp), D3DERR_DEVICELOST);
    // The count includes all three calls so far: the one refused because of the buffer, the one
    // that worked and the one that the plan made fail.
    EXPECT_EQ(faults_->counts.reset, 3u);
    EXPECT_EQ(device_->Reset(nullptr), D3DERR_INVALIDCALL);
}

// The plan is read at each call, not when the device is made, so faults set here act on the device
// that SetUp created. Each method has its own fault: clearing the one for vertex buffers lets a
// buffer be made whose Lock then fails.
TEST_P(DeviceFixture, FaultPlanFailsCreationAndLocks) {
    faults_->createVertexBuffer = D3DERR_OUTOFVIDEOMEMORY;
    faults_->createIndexBuffer = D3DERR_OUTOFVIDEOMEMORY;
    faults_->createTexture = D3DERR_OUTOFVIDEOMEMORY;
    IDirect3DVertexBuffer8* vb = nullptr;
    IDirect3DIndexBuffer8* ib = nullptr;
    IDirect3DTexture8* texture = nullptr;
    EXPECT_EQ(device_->CreateVertexBuffer(64, 0, 0, D3DPOOL_DEFAULT, &vb), D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(device_->CreateIndexBuffer(64, 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &ib),
              D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture),
              D3DERR_OUTOFVIDEOMEMORY);
    faults_->createVertexBuffer = D3D_OK;
    faults_->lock = D3DERR_INVALIDCALL;
    ASSERT_EQ(device_->CreateVertexBuffer(64, 0, 0, D3DPOOL_DEFAULT, &vb), D3D_OK);
    BYTE* data = nullptr;
    EXPECT_EQ(vb->Lock(0, 0, &data, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(data, nullptr);
    vb->Release();
    // One fault drives both answers: TestCooperativeLevel reports the lost device and Present
    // fails with the same code, as a program that recovers from a lost device expects.
    faults_->cooperativeLevel = D3DERR_DEVICELOST;
    EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
}

TEST_F(DeviceBase, NullBackendAcceptsDrawsAndDrawsNothing) {
    // Replaces the software device that SetUp made. The test uses DeviceBase directly because it
    // applies to a single backend and needs no parameter.
    Make(D3DBackend::Null, D3DFMT_D24S8);
    IDirect3DVertexBuffer8* vb = MakeTriangleBuffer();
    // Clears to white although the pixels are expected to read 0 below: on this backend not even a
    // clear reaches the back buffer, yet the call succeeds.
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device_->SetVertexShader(kColorFvf), D3D_OK);
    ASSERT_EQ(device_->SetStreamSource(0, vb, sizeof(ColorVertex)), D3D_OK);
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
    // It checks arguments like the software device.
    EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3DERR_INVALIDCALL);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    for (std::uint32_t pixel : BackBuffer())
        ASSERT_EQ(pixel, 0u);
    // Of the two draws just one counts, because the refused one is not counted.
    EXPECT_EQ(faults_->counts.draw, 1u);
    vb->Release();
}

// Two triangles sharing an edge, added onto black: the shared edge's pixels must be covered
// exactly once (no seam, no double hit), whatever the direction of the diagonal.
TEST_P(DeviceFixture, AdjacentTrianglesCoverEachPixelOnce) {
    // The corners lie off the pixel grid and no edge is level or upright, so the coverage of each
    // pixel follows from the edge tests and not from a convenient alignment.
    const float corners[][2] = {{3.3f, 2.7f}, {28.6f, 4.1f}, {27.2f, 21.5f}, {2.1f, 19.9f}};
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    // With both factors at ONE every hit adds 0x40 to each colour channel. One hit gives 0x404040
    // and two would give 0x808080, so a pixel drawn twice along the shared edge has a colour of
    // its own.
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    device_->SetVertexShader(kColorFvf);
    ColorVertex v[6];
    // Both triangles use the edge between corners 0 and 2, which is the diagonal under test.
    const int order[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; ++i)
        v[i] = {corners[order[i]][0], corners[order[i]][1], 0.5f, 1.0f, 0xFF404040};
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, v, sizeof(ColorVertex)), D3D_OK);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    // The corners enclose about 438 square pixels, so the bounds of 380 and 460 leave room for the
    // rounding along the outline but not for a missing triangle.
    int covered = 0;
    for (std::uint32_t pixel : BackBuffer()) {
        ASSERT_TRUE(pixel == 0xFF000000u || pixel == 0xFF404040u) << std::hex << pixel;
        covered += pixel == 0xFF404040u;
    }
    // About the quad's area (roughly 25 x 17 pixels).
    EXPECT_GT(covered, 380);
    EXPECT_LT(covered, 460);
}

// Normals follow the inverse transpose of the world-view matrix as the runtime works it out: a
// singular matrix leaves them as they are, one that is not affine has no inverse and lights
// nothing. A blue quad facing the default light (white, along +z) shows which.
TEST_P(DeviceFixture, NormalsOfSingularAndNonAffineWorldMatrices) {
    // The members follow the order that Direct3D fixes for these format flags: position, normal,
    // diffuse colour.
    struct LitVertex {
        float x, y, z, nx, ny, nz;
        D3DCOLOR color;
    };
    // View and projection stay at the identity, so corners at -1 and 1 fill the whole target. The
    // normals point to -z, against the light's direction, which gives full diffuse light and thus
    // the plain blue of the vertices.
    const LitVertex quad[4] = {{-1, -1, 0.5f, 0, 0, -1, 0xFF0000FF},
                               {-1, 1, 0.5f, 0, 0, -1, 0xFF0000FF},
                               {1, -1, 0.5f, 0, 0, -1, 0xFF0000FF},
                               {1, 1, 0.5f, 0, 0, -1, 0xFF0000FF}};
    D3DMATRIX identity{};
    identity._11 = identity._22 = identity._33 = identity._44 = 1.0f;
    D3DMATRIX flat = identity; // flattens z onto 0.5: singular, affine
    flat._33 = 0.0f;
    flat._43 = 0.5f;
    // With row vectors the new entry makes w = 1 + 0.5 * z, which is 1.25 at z = 0.5. The quad
    // shrinks to 0.8 of its size but still covers the centre pixel that is checked.
    D3DMATRIX projective = identity; // last column (0, 0, 0.5, 1)
    projective._34 = 0.5f;
    const struct {
        const char* what;
        D3DMATRIX world;
        std::uint32_t centre;
    } cases[] = {{"identity", identity, 0xFF0000FFu},
                 {"singular", flat, 0xFF0000FFu},
                 {"not affine", projective, 0xFF000000u}};
    for (const auto& c : cases) {
        // Grey is none of the expected colours, so a quad that is drawn but unlit (black) can be
        // told from one that is not drawn at all.
        ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF808080, 1.0f, 0), D3D_OK);
        device_->SetTransform(D3DTS_WORLD, &c.world);
        device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        // Light 0 was not set, so enabling it brings in Direct3D's default light.
        ASSERT_EQ(device_->LightEnable(0, TRUE), D3D_OK);
        ASSERT_EQ(device_->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE), D3D_OK);
        ASSERT_EQ(device_->BeginScene(), D3D_OK);
        ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(LitVertex)), D3D_OK);
        ASSERT_EQ(device_->EndScene(), D3D_OK);
        EXPECT_EQ(BackBuffer()[12 * 32 + 16], c.centre) << c.what;
    }
}

// The normal matrix of a sheared, unevenly scaled and moved matrix keeps normals at right angles
// to the surface's tangents: M's 3 x 3 times the normal matrix's transpose is the identity. An
// inverse too large for floats gives zeros, not infinities.
TEST(NormalMatrix, IsTheInverseTransposeAndStaysFinite) {
    // The 3 x 3 part has determinant 2 * 0.75 - 0.5 * 1 = 1, so it has an inverse. The last row is
    // the translation and must not influence the result.
    const float m[4][4] = {{2, 0.5f, 0, 0}, {0, 3, -1, 0}, {1, 0, 0.25f, 0}, {7, -8, 9, 1}};
    float n[3][3];
    NormalMatrixOf(m, n);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // The second index runs over both matrices, so this is row i of M times row j of N, in
            // other words M times N's transpose.
            const float product = m[i][0] * n[j][0] + m[i][1] * n[j][1] + m[i][2] * n[j][2];
            EXPECT_NEAR(product, i == j ? 1.0f : 0.0f, 1e-6f) << i << " " << j;
        }
    // 1e-40 is a denormal float and its inverse, 1e40, exceeds the largest float of about 3.4e38.
    // The entry must become 0 while the axes with scale 1 keep their 1.
    const float tiny[4][4] = {{1e-40f, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    NormalMatrixOf(tiny, n);
    EXPECT_EQ(n[0][0], 0.0f);
    EXPECT_EQ(n[2][2], 1.0f);
}

// A stage that reads its texture while none is set gives the diffuse colour and alpha: with the
// default stages a half-transparent red triangle blends to half red.
TEST_P(DeviceFixture, AStageWithoutTextureGivesTheDiffuseColourAndAlpha) {
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    // The triangle is twice as wide and high as the target, so its long edge passes through the
    // target's far corner and the pixel read below lies well inside.
    const ColorVertex v[3] = {{0, 0, 0.5f, 1, 0x80FF0000},
                              {64, 0, 0.5f, 1, 0x80FF0000},
                              {0, 48, 0.5f, 1, 0x80FF0000}};
    ASSERT_EQ(device_->SetVertexShader(kColorFvf), D3D_OK);
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(ColorVertex)), D3D_OK);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    const std::uint32_t pixel = BackBuffer()[2 * 32 + 2];
    // Red is 255 * 128 / 255 + 0 = 128, which is 0x80. One step either way is allowed because
    // backends may round the blend differently.
    EXPECT_NEAR(static_cast<int>(pixel >> 16 & 0xFF), 0x80, 1) << std::hex << pixel;
    EXPECT_EQ(pixel & 0xFFFF, 0u) << std::hex << pixel;
}

// A draw is drawn with the texels, states and textures it was given, whatever the program
// changes between the draw and the read-back: the software device may still hold the draw in
// its queue then (with two threads), the OpenGL one in its command stream.
TEST_P(DeviceFixture, ChangesAfterADrawDoNotReachIt) {
    struct TexturedVertex {
        float x, y, z, rhw;
        D3DCOLOR color;
        float u, v;
    };
    constexpr DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
    // Writes four texels in one run, which is the whole 2 x 2 level as long as its rows follow
    // each other without a gap. The assertions return from the lambda, so it has to return void.
    auto fill = [](IDirect3DTexture8* texture, std::uint32_t color) {
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
        auto* texels = static_cast<std::uint32_t*>(locked.pBits);
        std::fill(texels, texels + 4, color);
        ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
    };
    // A quad over columns [x0, x1) of the whole height.
    auto quad = [&](float x0, float x1) {
        const TexturedVertex v[4] = {{x0, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                                     {x1, 0, 0.5f, 1, 0xFFFFFFFF, 1, 0},
                                     {x0, 24, 0.5f, 1, 0xFFFFFFFF, 0, 1},
                                     {x1, 24, 0.5f, 1, 0xFFFFFFFF, 1, 1}};
        ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TexturedVertex)),
                  D3D_OK);
    };
    // Make replaces the device for each round, including the one from SetUp. On the OpenGL backend
    // the thread count of the software renderer has no bearing on the expected pixels, and both
    // rounds must give the same columns.
    for (unsigned threads : {1u, 2u}) {
        SetSoftwareRenderThreads(threads);
        Make(Backend(), D3DFMT_D24S8);
        // Set back right after Make, before any assertion of this round can end the test, so the
        // chosen count does not reach devices made by other tests.
        SetSoftwareRenderThreads(0);
        IDirect3DTexture8* texture = nullptr;
        ASSERT_EQ(device_->CreateTexture(2, 2, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture),
                  D3D_OK);
        fill(texture, 0xFFFF0000);
        device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        device_->SetRenderState(D3DRS_LIGHTING, FALSE);
        device_->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_POINT);
        device_->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_POINT);
        ASSERT_EQ(device_->SetVertexShader(kFvf), D3D_OK);
        ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
        ASSERT_EQ(device_->BeginScene(), D3D_OK);
        ASSERT_EQ(device_->SetTexture(0, texture), D3D_OK);
        quad(0, 8); // red
        // If the first draw read its texels late, columns 0 to 7 would come out blue like the next
        // ones.
        fill(texture, 0xFF0000FF);
        quad(8, 16); // blue: the texels written after the first draw
        // The stage state changes and the texture goes for good before anything is drawn.
        device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
        device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        // ZERO and ONE give source * 0 + target * 1, so the third quad changes nothing. Were these
        // states to reach the two draws before it, their columns would be black as well.
        device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO);
        device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
        ASSERT_EQ(device_->SetTexture(0, nullptr), D3D_OK);
        // The binding is gone too, so this is the texture's last reference as far as the program
        // knows. A draw still waiting has to keep the texels it needs by itself.
        EXPECT_EQ(texture->Release(), 0u);
        quad(16, 24); // keeps the black of the clear
        device_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        // SELECTARG2 picks the current colour, which at stage 0 is the diffuse one, so the missing
        // texture does not matter.
        quad(24, 32); // white diffuse
        ASSERT_EQ(device_->EndScene(), D3D_OK);
        const std::vector<std::uint32_t> pixels = BackBuffer();
        for (int x = 0; x < 32; ++x) {
            const std::uint32_t expected =
                x < 8 ? 0xFF0000u : x < 16 ? 0x0000FFu : x < 24 ? 0x000000u : 0xFFFFFFu;
            // Only the middle row is read, since each quad covers its columns over the full
            // height. The mask drops the top byte, which the X8 target does not define.
            EXPECT_EQ(pixels[12 * 32 + x] & 0xFFFFFF, expected)
                << std::hex << "column " << std::dec << x << ", " << threads << " threads";
        }
    }
}

// The same for the vertices and indices of a draw from buffers that the program locks and
// rewrites right after it, with a base vertex, a lowest index and a first index that are not
// zero: a queued draw keeps the vertices and indices it was given.
TEST_P(DeviceFixture, BuffersRewrittenAfterADrawDoNotReachIt) {
    // Vertices 0 to 3 cover the whole target; the draws use 4 to 7.
    auto writeVertices = [](IDirect3DVertexBuffer8* vb, float x0, float x1, D3DCOLOR color) {
        BYTE* data = nullptr;
        ASSERT_EQ(vb->Lock(0, 0, &data, 0), D3D_OK);
        // Vertices 0 to 3 are a green quad over the whole target. A draw that loses the base
        // vertex, the lowest index or the start vertex would touch them, and green is expected in
        // no column.
        const ColorVertex v[8] = {{0, 0, 0.5f, 1, 0xFF00FF00},  {32, 0, 0.5f, 1, 0xFF00FF00},
                                  {0, 24, 0.5f, 1, 0xFF00FF00}, {32, 24, 0.5f, 1, 0xFF00FF00},
                                  {x0, 0, 0.5f, 1, color},      {x1, 0, 0.5f, 1, color},
                                  {x0, 24, 0.5f, 1, color},     {x1, 24, 0.5f, 1, color}};
        std::memcpy(data, v, sizeof(v));
        ASSERT_EQ(vb->Unlock(), D3D_OK);
    };
    auto writeIndices = [](IDirect3DIndexBuffer8* ib, const std::array<std::uint16_t, 9>& i) {
        BYTE* data = nullptr;
        ASSERT_EQ(ib->Lock(0, 0, &data, 0), D3D_OK);
        std::memcpy(data, i.data(), sizeof(i));
        ASSERT_EQ(ib->Unlock(), D3D_OK);
    };
    for (unsigned threads : {1u, 2u}) {
        SetSoftwareRenderThreads(threads);
        Make(Backend(), D3DFMT_D24S8);
        SetSoftwareRenderThreads(0);
        IDirect3DVertexBuffer8* vb = nullptr;
        ASSERT_EQ(device_->CreateVertexBuffer(8 * sizeof(ColorVertex), 0, kColorFvf,
                                              D3DPOOL_DEFAULT, &vb),
                  D3D_OK);
        IDirect3DIndexBuffer8* ib = nullptr;
        ASSERT_EQ(device_->CreateIndexBuffer(9 * 2, 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &ib),
                  D3D_OK);
        device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        device_->SetRenderState(D3DRS_LIGHTING, FALSE);
        ASSERT_EQ(device_->SetVertexShader(kColorFvf), D3D_OK);
        ASSERT_EQ(device_->SetStreamSource(0, vb, sizeof(ColorVertex)), D3D_OK);
        // With base vertex 2, indices 2 to 5 name vertices 4 to 7.
        ASSERT_EQ(device_->SetIndices(ib, 2), D3D_OK);
        ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
        ASSERT_EQ(device_->BeginScene(), D3D_OK);
        writeVertices(vb, 0, 8, 0xFFFF0000);
        // The first three indices are padding that the draw skips with its first index of 3. The
        // rest, 2 3 4 and 3 5 4, become vertices 4 5 6 and 5 7 6 with the base vertex, two
        // triangles that share an edge and fill the quad.
        writeIndices(ib, {0, 0, 0, 2, 3, 4, 3, 5, 4});
        ASSERT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 2, 4, 3, 2), D3D_OK); // red
        // The first draw's indices become a degenerate triangle, its vertices another quad.
        writeVertices(vb, 8, 16, 0xFF0000FF);
        writeIndices(ib, {2, 3, 4, 3, 5, 4, 2, 2, 2});
        // Lowest index 2 and four vertices announce the indices 2 to 5, counted before the base
        // vertex is added. This time the first index is 0, so the draw reads the front of the
        // buffer and leaves out the degenerate triangle at its end.
        ASSERT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 2, 4, 0, 2), D3D_OK); // blue
        writeVertices(vb, 16, 24, 0xFFFFFFFF);
        // A draw without indices ignores the base vertex, so the start is given as 4 directly; two
        // strip triangles use vertices 4 to 7.
        ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 4, 2), D3D_OK); // white
        // The second quad collapses onto one line and turns black. A white draw that read the
        // buffer late would leave columns 16 to 23 black.
        writeVertices(vb, 0, 0, 0);
        ASSERT_EQ(device_->EndScene(), D3D_OK);
        const std::vector<std::uint32_t> pixels = BackBuffer();
        for (int x = 0; x < 32; ++x) {
            const std::uint32_t expected = x < 8    ? 0xFF0000u
                                           : x < 16 ? 0x0000FFu
                                           : x < 24 ? 0xFFFFFFu
                                                    : 0x000000u;
            EXPECT_EQ(pixels[12 * 32 + x] & 0xFFFFFF, expected)
                << std::hex << "column " << std::dec << x << ", " << threads << " threads";
        }
        // Both are unbound first so that the releases below give up the last references. Buffers
        // and device are then gone before Make starts the next round.
        ASSERT_EQ(device_->SetStreamSource(0, nullptr, 0), D3D_OK);
        ASSERT_EQ(device_->SetIndices(nullptr, 0), D3D_OK);
        EXPECT_EQ(vb->Release(), 0u);
        EXPECT_EQ(ib->Release(), 0u);
    }
}

// Points cover the pixel their position names, and the minimum and maximum point sizes bound
// the size even without point scaling.
TEST_P(DeviceFixture, PointsLandOnTheirPixelWithinTheSizeBounds) {
    // Each row gives the size asked for, its bounds and the pixels expected: 1 raised to 3 covers
    // 3 x 3 = 9, and 9 cut down to 3 covers 9 as well.
    const struct {
        float size, minimum, maximum;
        int covered;
    } cases[] = {{1, 0, 64, 1}, {1, 3, 64, 9}, {9, 0, 3, 9}};
    for (const auto& c : cases) {
        ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
        device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        device_->SetRenderState(D3DRS_POINTSIZE, Bits(c.size));
        device_->SetRenderState(D3DRS_POINTSIZE_MIN, Bits(c.minimum));
        // The three states are written in every round, since a bound left over from the row before
        // would change the result.
        device_->SetRenderState(D3DRS_POINTSIZE_MAX, Bits(c.maximum));
        const ColorVertex point{10, 7, 0.5f, 1, 0xFFFFFFFF};
        ASSERT_EQ(device_->SetVertexShader(kColorFvf), D3D_OK);
        ASSERT_EQ(device_->BeginScene(), D3D_OK);
        ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &point, sizeof(ColorVertex)), D3D_OK);
        ASSERT_EQ(device_->EndScene(), D3D_OK);
        const auto pixels = BackBuffer();
        EXPECT_EQ(pixels[7 * 32 + 10], 0xFFFFFFFFu) << c.size;
        int covered = 0;
        // Counting over the whole target also catches a point that has the right centre but the
        // wrong extent.
        for (std::uint32_t p : pixels)
            covered += p == 0xFFFFFFFFu;
        EXPECT_EQ(covered, c.covered) << c.size << " " << c.minimum << " " << c.maximum;
    }
}

TEST(PngImage, RoundTripsAndRefusesBrokenFiles) {
    const std::string dir = ::testing::TempDir();
    // The process number keeps test processes that run at the same time from overwriting each
    // other's file.
    const std::string path = dir + "/d3d8_png_" + std::to_string(::getpid()) + ".png";
    // Alpha ranges from 0 to 0xFF. Pixels such as 0x11223344 must come back bit for bit, which
    // would fail if colours were multiplied by alpha on the way.
    const std::vector<std::uint32_t> pixels = {0xFF102030, 0x80FFFFFF, 0x00000000,
                                               0xFFABCDEF, 0x11223344, 0x55667788};
    std::string error;
    ASSERT_TRUE(SavePng(path, pixels.data(), 3, 2, true, &error)) << error;
    PngPicture picture;
    ASSERT_TRUE(LoadPng(path, &picture, &error)) << error;
    EXPECT_EQ(picture.width, 3);
    EXPECT_EQ(picture.height, 2);
    EXPECT_EQ(picture.pixels, pixels);

    // A truncated file and a file that is not a PNG give an error, not a crash.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    // 4096 bytes are ample for a picture of six pixels; the resize then cuts the buffer to what
    // fread really delivered.
    std::vector<unsigned char> bytes(4096);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
    // Three ways to be broken: half the file, then the 8 bytes of the PNG signature with nothing
    // after them, then a signature that is itself cut short.
    for (std::size_t keep : {bytes.size() / 2, std::size_t{8}, std::size_t{3}}) {
        file = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, keep, file);
        std::fclose(file);
        // Emptied each time, so that the check below sees a message from this very call and not
        // one from the round before.
        error.clear();
        EXPECT_FALSE(LoadPng(path, &picture, &error)) << keep;
        EXPECT_FALSE(error.empty());
    }
    EXPECT_FALSE(LoadPng(dir + "/does-not-exist.png", &picture, &error));
    EXPECT_FALSE(SavePng(dir + "/no/such/dir/x.png", pixels.data(), 3, 2, false, &error));
    EXPECT_FALSE(SavePng(path, nullptr, 3, 2, false, &error));
    std::remove(path.c_str());
}

} // namespace

// Random formats, states, matrices and vertex data (with NaN, infinities and huge numbers),
// random primitive types and counts and indices that may point anywhere: every call answers
// D3D_OK or D3DERR_INVALIDCALL, and nothing crashes or touches memory outside a buffer (the
// sanitizer build checks the second).
TEST_P(DeviceFixture, RandomDrawsNeverCrash) {
    // A fixed seed and a generator of its own, rather than one from the library, make a failing
    // round come back in the next run.
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after a few steps, because its modulus is a
        // power of two. Dropping eight of them keeps the small remainders taken below from falling
        // into a short cycle.
        return seed >> 8;
    };
    // Half of the values are special ones: NaN, infinity, a huge negative number and zero. The
    // other half lie between -4 and just under 4, close enough to the view volume that part of the
    // geometry is really drawn.
    auto randomFloat = [&] {
        switch (next() % 8) {
        case 0:
            return std::numeric_limits<float>::quiet_NaN();
        case 1:
            return std::numeric_limits<float>::infinity();
        case 2:
            return -1.0e30f;
        case 3:
            return 0.0f;
        default:
            return (static_cast<float>(next() % 2000) - 1000.0f) / 250.0f;
        }
    };
    // Each size is the sum of the format's parts, and the stride is built from it. The second is
    // 12 + 12 + 4 + 8 = 36; the third has a second texture coordinate set of three floats, 12 + 4
    // + 4 + 8 + 12 = 40.
    const struct {
        DWORD fvf;
        UINT size;
    } formats[] = {
        {D3DFVF_XYZ, 12},
        {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1, 36},
        {D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE3(1), 40},
        {D3DFVF_XYZ | D3DFVF_PSIZE | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE4(0), 32},
        {D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1, 28},
    };
    // Draws from user memory get a bare pointer and cannot know how long the array is, so the test
    // works out itself how many vertices or indices a draw will read.
    auto verticesFor = [](D3DPRIMITIVETYPE type, UINT count) -> UINT {
        switch (type) {
        case D3DPT_POINTLIST:
            return count;
        case D3DPT_LINELIST:
            return count * 2;
        case D3DPT_LINESTRIP:
            return count + 1;
        case D3DPT_TRIANGLELIST:
            return count * 3;
        default:
            return count + 2;
        }
    };
    IDirect3DTexture8* texture = nullptr;
    ASSERT_EQ(device_->CreateTexture(8, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture),
              D3D_OK);
    // A spot light with range, attenuation and cone takes the longest way through the lighting.
    // Light 1, enabled below without being set, adds the default directional one.
    D3DLIGHT8 light{};
    light.Type = D3DLIGHT_SPOT;
    light.Diffuse = {1, 1, 1, 1};
    light.Specular = {1, 1, 1, 1};
    light.Direction = {0, 0, 1};
    light.Range = 100.0f;
    light.Attenuation1 = 1.0f;
    light.Theta = 0.5f;
    light.Phi = 1.0f;
    light.Falloff = 2.0f;
    ASSERT_EQ(device_->SetLight(0, &light), D3D_OK);
    ASSERT_EQ(device_->LightEnable(0, TRUE), D3D_OK);
    ASSERT_EQ(device_->LightEnable(1, TRUE), D3D_OK);
    // 2048 floats are 8192 bytes. With the largest stride, 44, that still makes 186 vertices, more
    // than the 80 that an indexed draw announces and the 69 that 23 listed triangles need.
    std::vector<float> vertices(64 * 32);
    std::vector<std::uint16_t> indices(96);
    // Nearly every round makes a new combination of states; on OpenGL each one compiles a
    // program (and llvmpipe translates it to machine code), so fewer rounds keep the test quick.
    const int rounds = GetParam() == D3DBackend::OpenGL ? 40 : 400;
    for (int round = 0; round < rounds; ++round) {
        for (float& f : vertices)
            f = randomFloat();
        for (auto& i : indices)
            i = static_cast<std::uint16_t>(next() % 80);
        const auto& format = formats[next() % std::size(formats)];
        ASSERT_EQ(device_->SetVertexShader(format.fvf), D3D_OK);
        // Starts from zeros, gives about a quarter of the entries a random value and then adds the
        // identity, so that many matrices stay close to a usable one while some carry NaN or
        // infinity.
        D3DMATRIX m{};
        for (int i = 0; i < 16; ++i)
            m.m[i / 4][i % 4] = (next() % 4 == 0) ? randomFloat() : 0.0f;
        for (int i = 0; i < 4; ++i)
            m.m[i][i] += 1.0f;
        const D3DTRANSFORMSTATETYPE which[] = {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION,
                                               D3DTS_TEXTURE0};
        // One transform changes in each round and the others keep what earlier rounds gave them,
        // so odd matrices pile up and meet in one draw.
        ASSERT_EQ(device_->SetTransform(which[next() % 4], &m), D3D_OK);
        // Each value is taken from the range the device accepts, for example 1 to 13 for blend
        // factors, because every one of these calls must succeed. The point size is the exception:
        // it may be NaN or infinite and must be accepted even so.
        const std::pair<D3DRENDERSTATETYPE, DWORD> states[] = {
            {D3DRS_FILLMODE, 1 + next() % 3},      {D3DRS_CULLMODE, 1 + next() % 3},
            {D3DRS_SHADEMODE, 1 + next() % 2},     {D3DRS_LIGHTING, next() % 2},
            {D3DRS_ALPHABLENDENABLE, next() % 2},  {D3DRS_SRCBLEND, 1 + next() % 13},
            {D3DRS_DESTBLEND, 1 + next() % 13},    {D3DRS_BLENDOP, 1 + next() % 5},
            {D3DRS_ZFUNC, 1 + next() % 8},         {D3DRS_ALPHATESTENABLE, next() % 2},
            {D3DRS_SPECULARENABLE, next() % 2},    {D3DRS_POINTSIZE, Bits(randomFloat())},
            {D3DRS_COLORWRITEENABLE, next() % 16}, {D3DRS_NORMALIZENORMALS, next() % 2},
        };
        for (const auto& [state, value] : states)
            ASSERT_EQ(device_->SetRenderState(state, value), D3D_OK);
        const std::pair<D3DTEXTURESTAGESTATETYPE, DWORD> stageStates[] = {
            {D3DTSS_COLOROP, 1 + next() % 26},
            {D3DTSS_ALPHAOP, 1 + next() % 26},
            {D3DTSS_COLORARG0, next() % 6 | (next() % 2 ? D3DTA_COMPLEMENT : 0)},
            {D3DTSS_ADDRESSU, 1 + next() % 5},
            {D3DTSS_MINFILTER, next() % 4},
            {D3DTSS_MIPFILTER, next() % 3},
            {D3DTSS_MIPMAPLODBIAS, Bits(randomFloat())},
            {D3DTSS_TEXCOORDINDEX, (next() % 4) << 16 | next() % 3},
            {D3DTSS_TEXTURETRANSFORMFLAGS,
             next() % 5 | (next() % 2 ? DWORD{D3DTTFF_PROJECTED} : 0u)},
        };
        for (const auto& [type, value] : stageStates)
            ASSERT_EQ(device_->SetTextureStageState(next() % 2, type, value), D3D_OK);
        ASSERT_EQ(device_->SetTexture(0, next() % 3 ? texture : nullptr), D3D_OK);
        const auto type = D3DPRIMITIVETYPE(1 + next() % 6);
        // The count can be 0, so empty draws are part of the mix.
        const UINT count = next() % 24;
        // Half the strides are one float longer than the vertex, which makes the device step by
        // the stride and not by the size of the format.
        const UINT stride = format.size + 4 * (next() % 2);
        const UINT available = static_cast<UINT>(vertices.size() * 4) / stride;
        ASSERT_EQ(device_->BeginScene(), D3D_OK);
        HRESULT hr;
        if (next() % 2) {
            const UINT needed = verticesFor(type, count);
            hr = needed <= indices.size()
                     ? device_->DrawIndexedPrimitiveUP(type, 0, std::min<UINT>(available, 80),
                                                       count, indices.data(), D3DFMT_INDEX16,
                                                       vertices.data(), stride)
                     : D3DERR_INVALIDCALL;
        } else {
            hr = verticesFor(type, count) <= available
                     ? device_->DrawPrimitiveUP(type, count, vertices.data(), stride)
                     : D3DERR_INVALIDCALL;
        }
        EXPECT_TRUE(hr == D3D_OK || hr == D3DERR_INVALIDCALL) << std::hex << hr;
        // The scene is closed after a refused draw as well; otherwise BeginScene in the next round
        // would fail.
        ASSERT_EQ(device_->EndScene(), D3D_OK);
    }
    texture->Release();
}
