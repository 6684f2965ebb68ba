// Behaviours where a Direct3D 8 driver's results decide what the device does: clears without
// rectangles, a far depth beyond 1, where points land and how big they are, stages that read a
// texture they do not have, and the normals of lighting under unusual world matrices.
#include "Window.h"
#include "d3d8.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// Size in pixels shared by the window, the read-back buffers and the screen-covering quad. The
// tests sample fixed points such as (20, 20) and (20, 15), so a smaller size must still contain
// them.
constexpr UINT kWidth = 40, kHeight = 30;

// Float render states travel through a DWORD parameter as their bit pattern: 1.0f must arrive as
// 0x3F800000. A plain conversion would pass the integer 1, which read back as a float is almost
// zero.
DWORD Bits(float value) {
    return std::bit_cast<DWORD>(value);
}

// Field order and packing must match kScreenFvf, because the draw calls pass sizeof(ScreenVertex)
// as the stride. Having rhw marks the position as already in screen pixels, so no matrix, viewport
// scale or lighting applies to it.
struct ScreenVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
};
constexpr DWORD kScreenFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

// Matches kLitFvf: position, then normal. There is no colour field, so the lit colour has to come
// from the material.
struct LitVertex {
    float x, y, z;
    float nx, ny, nz;
};
constexpr DWORD kLitFvf = D3DFVF_XYZ | D3DFVF_NORMAL;

// The braces zero the other twelve elements. Vectors are rows multiplied from the left, so tests
// that add a translation along z write it to _43.
D3DMATRIX Identity() {
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}

// A software device with an A8R8G8B8 back buffer (so that alpha can be read back) and a
// D24S8 depth buffer on a headless window.
class DriverBehaviourTest : public ::testing::Test {
protected:
    // A failed ASSERT leaves this method early, but googletest still calls TearDown, which is why
    // that method tests both pointers for null.
    void SetUp() override {
        direct3d_ = CreateDirect3D8(D3DBackend::Software, std::make_shared<D3DFaultPlan>());
        ASSERT_NE(direct3d_, nullptr);
        window_ = std::make_unique<PlatformWindow>(kWidth, kHeight);
        D3DPRESENT_PARAMETERS params{};
        params.Windowed = TRUE;
        params.SwapEffect = D3DSWAPEFFECT_DISCARD;
        params.BackBufferFormat = D3DFMT_A8R8G8B8;
        params.EnableAutoDepthStencil = TRUE;
        params.AutoDepthStencilFormat = D3DFMT_D24S8;
        ASSERT_EQ(direct3d_->CreateDevice(0, D3DDEVTYPE_HAL, window_.get(),
                                          D3DCREATE_SOFTWARE_VERTEXPROCESSING, &params, &device_),
                  D3D_OK);
        // Tests that never clear depth themselves rely on this 1.0: their quads and points at z
        // 0.5 pass the default less-or-equal test, and keep passing when a later case draws at the
        // same depth.
        ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0),
                  D3D_OK);
    }
    // The device goes first because it depends on the object that created it. A count of 0 from
    // both calls shows that a test left no reference behind. The window is destroyed later, with
    // the fixture, so it outlives the device.
    void TearDown() override {
        if (device_) {
            EXPECT_EQ(device_->Release(), 0u);
        }
        if (direct3d_) {
            EXPECT_EQ(direct3d_->Release(), 0u);
        }
    }

    // Copies the whole back buffer on every call and picks one value, alpha included, in
    // 0xAARRGGBB form. The coordinates are not range-checked.
    std::uint32_t Pixel(int x, int y) {
        std::vector<std::uint32_t> pixels(kWidth * kHeight);
        EXPECT_EQ(device_->GetBackBufferPixels(pixels.data(), kWidth, kHeight), D3D_OK);
        return pixels[static_cast<std::size_t>(y) * kWidth + x];
    }

    // The pixels that are not black, as "x,y" strings in row order.
    std::vector<std::string> LitPixels() {
        std::vector<std::uint32_t> pixels(kWidth * kHeight);
        EXPECT_EQ(device_->GetBackBufferPixels(pixels.data(), kWidth, kHeight), D3D_OK);
        std::vector<std::string> lit;
        for (UINT y = 0; y < kHeight; ++y)
            for (UINT x = 0; x < kWidth; ++x)
                if (pixels[y * kWidth + x] & 0x00FFFFFFu)
                    lit.push_back(std::to_string(x) + "," + std::to_string(y));
        return lit;
    }

    // A screen-covering pair of triangles in one colour at depth z.
    void DrawScreenQuad(D3DCOLOR color, float z = 0.5f) {
        const float w = static_cast<float>(kWidth), h = static_cast<float>(kHeight);
        const ScreenVertex quad[4] = {
            {0, 0, z, 1, color}, {w, 0, z, 1, color}, {0, h, z, 1, color}, {w, h, z, 1, color}};
        ASSERT_EQ(device_->SetVertexShader(kScreenFvf), D3D_OK);
        ASSERT_EQ(device_->BeginScene(), D3D_OK);
        ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ScreenVertex)),
                  D3D_OK);
        ASSERT_EQ(device_->EndScene(), D3D_OK);
    }

    // Both raw pointers hold one reference that TearDown gives back; null means that creation did
    // not get that far.
    IDirect3D8* direct3d_ = nullptr;
    IDirect3DDevice8* device_ = nullptr;
    std::unique_ptr<PlatformWindow> window_;
};

TEST_F(DriverBehaviourTest, ClearWithoutRectanglesClearsTheViewportAndZeroRectanglesNothing) {
    // Right and bottom edges are exclusive: columns 2 to 5 and rows 3 to 6 are covered, so (4, 5)
    // is inside and (20, 20) outside.
    const D3DRECT rect{2, 3, 6, 7};
    // The second and third cases differ only in the pointer: with count 0, a null pointer means
    // the whole viewport, while a real one means an empty list.
    const struct {
        const char* name;
        DWORD count;
        const D3DRECT* rects;
        std::uint32_t inside, outside; // at (4, 5) and at (20, 20)
    } cases[] = {
        {"count 1 without rectangles", 1, nullptr, 0xFFFF0000u, 0xFFFF0000u},
        {"count 0 without rectangles", 0, nullptr, 0xFFFF0000u, 0xFFFF0000u},
        {"count 0 with rectangles", 0, &rect, 0u, 0u},
        {"count 1 with a rectangle", 1, &rect, 0xFFFF0000u, 0u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Back to 0 before each case, so that an expected 0 proves the clear under test painted
        // nothing and red cannot be left over from the case before.
        ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
        EXPECT_EQ(device_->Clear(c.count, c.rects, D3DCLEAR_TARGET, 0xFFFF0000u, 1.0f, 0), D3D_OK);
        EXPECT_EQ(Pixel(4, 5), c.inside);
        EXPECT_EQ(Pixel(20, 20), c.outside);
    }
}

TEST_F(DriverBehaviourTest, FarDepthBeyondOneIsKeptAndDepthIsClamped) {
    D3DVIEWPORT8 viewport{0, 0, kWidth, kHeight, 0.0f, 7.5f};
    ASSERT_EQ(device_->SetViewport(&viewport), D3D_OK);
    D3DVIEWPORT8 read{};
    ASSERT_EQ(device_->GetViewport(&read), D3D_OK);
    EXPECT_EQ(read.MaxZ, 7.5f);
    D3DVIEWPORT8 bad = viewport;
    bad.MaxZ = std::numeric_limits<float>::infinity();
    // The refused call must also leave the earlier viewport in force, since the depths worked out
    // below need its 7.5.
    EXPECT_EQ(device_->SetViewport(&bad), D3DERR_INVALIDCALL);

    // Untransformed vertices with identity matrices: the clip depth is the vertex's z, and
    // the viewport maps it to z * 7.5.
    for (D3DTRANSFORMSTATETYPE t : {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION}) {
        const D3DMATRIX identity = Identity();
        ASSERT_EQ(device_->SetTransform(t, &identity), D3D_OK);
    }
    // These vertices have no normals, so lighting is turned off to let their own colour through.
    ASSERT_EQ(device_->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
    ASSERT_EQ(device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
    // The first case would be drawn if the far depth were cut to 1, as 0.1 is less than 0.5. The
    // last two work as a pair: EQUAL passes and LESS fails against 1, so the clamped depth is
    // neither above nor below it.
    const struct {
        float z;         // clip depth of the quad
        float cleared;   // depth buffer before the draw
        D3DCMPFUNC func; // depth test
        bool drawn;
    } cases[] = {
        {0.1f, 0.5f, D3DCMP_LESS, false}, // 0.75 is behind 0.5: the range was scaled
        {0.05f, 0.5f, D3DCMP_LESS, true}, // 0.375
        {0.5f, 1.0f, D3DCMP_EQUAL, true}, // 3.75 is clamped to exactly 1
        {0.5f, 1.0f, D3DCMP_LESS, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "z " << c.z << ", cleared to " << c.cleared);
        // Depth is cleared again for each case because a quad that passes the test writes its own
        // depth, which would decide the next comparison.
        ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, c.cleared, 0),
                  D3D_OK);
        ASSERT_EQ(device_->SetRenderState(D3DRS_ZFUNC, c.func), D3D_OK);
        // Has no rhw, unlike ScreenVertex, so the position goes through the matrices and the
        // viewport's depth range. With identity matrices, x and y from -1 to 1 fill the viewport.
        struct Vertex {
            float x, y, z;
            D3DCOLOR color;
        };
        const Vertex quad[4] = {{-1, 1, c.z, 0xFF00FF00u},
                                {1, 1, c.z, 0xFF00FF00u},
                                {-1, -1, c.z, 0xFF00FF00u},
                                {1, -1, c.z, 0xFF00FF00u}};
        ASSERT_EQ(device_->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE), D3D_OK);
        ASSERT_EQ(device_->BeginScene(), D3D_OK);
        ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
        ASSERT_EQ(device_->EndScene(), D3D_OK);
        EXPECT_EQ(Pixel(20, 15), c.drawn ? 0xFF00FF00u : 0u);
    }
}

TEST_F(DriverBehaviourTest, PointsLandOnTheirPixelAndTheirSizeIsClamped) {
    // The expected pixels fit a square centred on the point, with pixel centres at whole
    // coordinates and the right and bottom edges excluded. Size 2 at x 20 spans 19 up to 21,
    // giving columns 19 and 20. Size 1 at (20.3, 7.8) spans 19.8 to 20.8 and 7.3 to 8.3, giving
    // just (20, 8). Size 1 raised to 3 spans 18.5 to 21.5, giving columns 19 to 21.
    const struct {
        const char* name;
        float x, y, size, min, max;
        std::vector<std::string> lit;
    } cases[] = {
        {"size 1 on a pixel centre", 20.0f, 8.0f, 1.0f, 0.0f, 64.0f, {"20,8"}},
        {"size 1 near a pixel centre", 20.3f, 7.8f, 1.0f, 0.0f, 64.0f, {"20,8"}},
        {"size 2", 20.0f, 8.0f, 2.0f, 0.0f, 64.0f, {"19,7", "20,7", "19,8", "20,8"}},
        {"raised to the minimum",
         20.0f,
         8.0f,
         1.0f,
         3.0f,
         64.0f,
         {"19,7", "20,7", "21,7", "19,8", "20,8", "21,8", "19,9", "20,9", "21,9"}},
        {"lowered to the maximum", 20.0f, 8.0f, 9.0f, 0.0f, 2.0f, {"19,7", "20,7", "19,8", "20,8"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
        // With distance scaling off, the point size is taken directly in pixels before the limits
        // are applied.
        ASSERT_EQ(device_->SetRenderState(D3DRS_POINTSCALEENABLE, FALSE), D3D_OK);
        ASSERT_EQ(device_->SetRenderState(D3DRS_POINTSIZE, Bits(c.size)), D3D_OK);
        ASSERT_EQ(device_->SetRenderState(D3DRS_POINTSIZE_MIN, Bits(c.min)), D3D_OK);
        ASSERT_EQ(device_->SetRenderState(D3DRS_POINTSIZE_MAX, Bits(c.max)), D3D_OK);
        const ScreenVertex point{c.x, c.y, 0.5f, 1.0f, 0xFFFFFFFFu};
        ASSERT_EQ(device_->SetVertexShader(kScreenFvf), D3D_OK);
        ASSERT_EQ(device_->BeginScene(), D3D_OK);
        ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &point, sizeof(point)), D3D_OK);
        ASSERT_EQ(device_->EndScene(), D3D_OK);
        EXPECT_EQ(LitPixels(), c.lit);
    }
}

// Each case sets stages 0 to 2 and draws a quad whose vertex colour is 0x80604020 with no
// texture set anywhere.
TEST_F(DriverBehaviourTest, StageReadingAMissingTexturePassesTheCurrentColourOn) {
    // The second alpha argument is not part of the table and keeps its default, the current
    // colour. In stage 0 that equals the diffuse colour, which is what the alpha MODULATE case
    // combines with.
    struct Stage {
        DWORD colorOp, colorArg1, colorArg2, alphaOp, alphaArg1;
    };
    // A disabled colour operation ends the chain, so the stages after it have no effect.
    const Stage off{D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_DISABLE, D3DTA_TEXTURE};
    // Wrong substitutes for the texture would show up in the numbers. Reading it as the diffuse
    // colour would turn red 0x60 into about 0x24 when multiplied and 0xC0 when added; reading it
    // as white would saturate the addition to 0xFF.
    const struct {
        const char* name;
        Stage stages[3];
        std::uint32_t expected;
    } cases[] = {
        {"select the texture",
         {{D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE},
          off,
          off},
         0x80604020u},
        {"texture times diffuse is not the diffuse colour squared",
         {{D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_TEXTURE},
          off,
          off},
         0x80604020u},
        {"texture added to the diffuse colour",
         {{D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE}, off, off},
         0x80604020u},
        // The direct graphics channel's default set-up: untextured meshes keep their colour.
        {"the engine's default stages",
         {{D3DTOP_MODULATE, D3DTA_DIFFUSE, D3DTA_TEXTURE, D3DTOP_SELECTARG1, D3DTA_TEXTURE},
          {D3DTOP_MODULATE, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTOP_SELECTARG1, D3DTA_TEXTURE},
          {D3DTOP_MODULATE, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTOP_SELECTARG1, D3DTA_TEXTURE}},
         0x80604020u},
        // A later stage passes on what the stages before it made, not the diffuse colour.
        {"a later stage passes the current colour on",
         {{D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TFACTOR},
          {D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE},
          off},
         0x11223344u},
        // Only the operation that reads the texture passes on; the other one still runs.
        {"alpha from the texture, colour from the factor",
         {{D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE},
          off,
          off},
         0x80223344u},
    };
    // Differs from the vertex colour 0x80604020 in all four bytes, so each byte of a result shows
    // which source it came from.
    ASSERT_EQ(device_->SetRenderState(D3DRS_TEXTUREFACTOR, 0x11223344u), D3D_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All three stages are written every time, because stage state persists and an active
        // later stage from one case would otherwise run in the next.
        for (DWORD s = 0; s < 3; ++s) {
            const Stage& st = c.stages[s];
            ASSERT_EQ(device_->SetTexture(s, nullptr), D3D_OK);
            ASSERT_EQ(device_->SetTextureStageState(s, D3DTSS_COLOROP, st.colorOp), D3D_OK);
            ASSERT_EQ(device_->SetTextureStageState(s, D3DTSS_COLORARG1, st.colorArg1), D3D_OK);
            ASSERT_EQ(device_->SetTextureStageState(s, D3DTSS_COLORARG2, st.colorArg2), D3D_OK);
            ASSERT_EQ(device_->SetTextureStageState(s, D3DTSS_ALPHAOP, st.alphaOp), D3D_OK);
            ASSERT_EQ(device_->SetTextureStageState(s, D3DTSS_ALPHAARG1, st.alphaArg1), D3D_OK);
        }
        DrawScreenQuad(0x80604020u);
        EXPECT_EQ(Pixel(20, 15), c.expected);
    }
}

// A quad facing the camera, lit by a white directional light shining along +z, in a blue
// material: blue where the transformed normal faces the light, black where it faces away.
TEST_F(DriverBehaviourTest, NormalsTurnByTheInverseTransposeOfTheWholeWorldViewMatrix) {
    // Rows 1 and 3 are equal, so the determinant is 0. Using the matrix in place of its inverse
    // turns the normal (0, 0, -1) into (-1, 0, -1), which still faces the light. A quad point at x
    // lands at depth x + 0.5, between 0.1 and 0.9, and so is not clipped.
    D3DMATRIX singular = Identity(); // x also moves z; z moves as x does: no inverse
    singular._13 = 1.0f;
    singular._31 = 1.0f;
    singular._33 = 1.0f;
    singular._43 = 0.5f;
    // The upper 3x3 part is the identity and would leave the normal alone, giving blue. In the
    // inverse of the full 4x4 matrix, _33 is -1, so the normal (0, 0, -1) becomes (0, 0, 1), faces
    // away and gives black.
    D3DMATRIX projective = Identity(); // the last column is not (0, 0, 0, 1)
    projective._34 = 1.0f;
    projective._43 = 2.0f;
    projective._44 = 1.0f;
    D3DMATRIX affine = Identity();
    affine._43 = 0.5f;
    const struct {
        const char* name;
        D3DMATRIX world;
        // The projective matrix moves the quad to z 2 with w still 1, beyond the far plane; a
        // scale of 0.25 brings it to 0.5. The other two matrices already keep it between 0 and 1.
        float depthScale; // of the projection, to bring the quad inside the depth range
        std::uint32_t expected;
    } cases[] = {
        {"affine", affine, 1.0f, 0xFF0000FFu},
        {"singular: the matrix stands in for its inverse", singular, 1.0f, 0xFF0000FFu},
        {"projective: the inverse of the whole matrix", projective, 0.25f, 0xFF000000u},
    };
    D3DLIGHT8 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    light.Direction = {0.0f, 0.0f, 1.0f};
    ASSERT_EQ(device_->SetLight(0, &light), D3D_OK);
    ASSERT_EQ(device_->LightEnable(0, TRUE), D3D_OK);
    D3DMATERIAL8 material{};
    material.Diffuse = {0.0f, 0.0f, 1.0f, 1.0f};
    ASSERT_EQ(device_->SetMaterial(&material), D3D_OK);
    ASSERT_EQ(device_->SetRenderState(D3DRS_LIGHTING, TRUE), D3D_OK);
    // Without ambient light, a normal that faces away gives pure black rather than a dim blue.
    ASSERT_EQ(device_->SetRenderState(D3DRS_AMBIENT, 0), D3D_OK);
    ASSERT_EQ(device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
    // The loop clears only colour, so the depth test is off to keep one case's depths from hiding
    // the next quad.
    ASSERT_EQ(device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE), D3D_OK);
    const D3DMATRIX identity = Identity();
    // An identity view makes the world-view matrix equal to the world matrix of the case.
    ASSERT_EQ(device_->SetTransform(D3DTS_VIEW, &identity), D3D_OK);
    // The normals point along -z, straight against the light, so an unchanged normal gives full
    // blue.
    const LitVertex quad[4] = {{-0.4f, 0.4f, 0, 0, 0, -1},
                               {0.4f, 0.4f, 0, 0, 0, -1},
                               {-0.4f, -0.4f, 0, 0, 0, -1},
                               {0.4f, -0.4f, 0, 0, 0, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Grey is neither expected colour, so a quad that was clipped or not drawn cannot pass for
        // a black, unlit one.
        ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF808080u, 1.0f, 0), D3D_OK);
        D3DMATRIX projection = Identity();
        projection._33 = c.depthScale;
        ASSERT_EQ(device_->SetTransform(D3DTS_PROJECTION, &projection), D3D_OK);
        ASSERT_EQ(device_->SetTransform(D3DTS_WORLD, &c.world), D3D_OK);
        ASSERT_EQ(device_->SetVertexShader(kLitFvf), D3D_OK);
        ASSERT_EQ(device_->BeginScene(), D3D_OK);
        ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(LitVertex)),
                  D3D_OK);
        ASSERT_EQ(device_->EndScene(), D3D_OK);
        EXPECT_EQ(Pixel(kWidth / 2, kHeight / 2), c.expected);
    }
}

} // namespace
