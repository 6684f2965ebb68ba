// The texture channel drawn through an object part: the picture of a PNG file appears on a
// quad that fills the frame, from a file named relative to the group's file, after a device
// reset, and after the group has been saved and loaded again; files that cannot be read are
// reported once and leave the quad untextured. The part's material and its blending run the
// same way.
#include "BaseTypes.h"
#include "ChannelInternal.h"
#include "GraphicsChannelTest.h"
#include "Ixo_DX8_ObjectDataChannel.h"
#include "Ixo_DX8_ObjectPartChannel.h"
#include "Ixo_DX8_RenderChannel.h"
#include "Ixo_DX8_TextureChannel.h"
#include "Ixo_VectorChannel.h"
#include "PngImage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kSide = 4; // the test picture: 4 x 4 texels, each its own colour

std::uint32_t Texel(int x, int y) {
    return 0xFF000000u | static_cast<std::uint32_t>(40 + 60 * x) << 16 |
           static_cast<std::uint32_t>(40 + 60 * y) << 8 | static_cast<std::uint32_t>(200 - 40 * x);
}

bool Near(std::uint32_t a, std::uint32_t b, int tolerance = 3) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        if (std::abs(d) > tolerance) return false;
    }
    return true;
}

class TextureChannelTest : public orvtest::GraphicsChannelTest {
protected:
    TextureChannelTest() : GraphicsChannelTest(D3DBackend::Software) {
        std::vector<std::uint32_t> pixels;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                pixels.push_back(Texel(x, y));
        fs::create_directories(fs::path(install.Path()) / "models" / "textures");
        EXPECT_TRUE(SavePng(PicturePath(), pixels.data(), kSide, kSide, true));
        group->SetChannelGroupFileName((fs::path(install.Path()) / "models" / "scene.cgr").c_str());

        render = CreateAs<Ixo_DX8_RenderChannel>(kRenderChannelGuid);
        part = CreateAs<Ixo_DX8_ObjectPartChannel>(kObjectPartChannelGuid, false);
        mesh = CreateAs<Ixo_DX8_ObjectDataChannel>(kObjectDataChannelGuid);
        texture = CreateAs<Ixo_DX8_TextureChannel>(kTextureChannelGuid);
        if (!render || !part || !mesh || !texture) {
            ADD_FAILURE() << "a module is missing";
            return;
        }
        // A quad over the whole frame, with the identity for every transform: texel (0, 0)
        // at the top left.
        const D3DXVECTOR3 corners[4] = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {1, -1, 0.5f}, {-1, -1, 0.5f}};
        const D3DXVECTOR2 uvs[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        mesh->SetVertexCount(4);
        for (int i = 0; i < 4; ++i) {
            mesh->SetVertexPosition(corners[i], i);
            mesh->SetVertexTUCoord(0, uvs[i], i);
        }
        const unsigned short indices[6] = {0, 1, 2, 0, 2, 3};
        mesh->SetIndexCount(6);
        for (int i = 0; i < 6; ++i)
            mesh->SetIndex(indices[i], i);
        mesh->SetPolygonType(4);
        EXPECT_GE(part->SetChild(mesh, -1, Ixo_DX8_ObjectPartChannel::kMeshLink), 0);
        EXPECT_GE(part->SetChild(texture, -1, Ixo_DX8_ObjectPartChannel::kTextureLink), 0);
        EXPECT_GE(render->SetChild(part, -1, Ixo_DX8_RenderChannel::kSceneLink), 0);
    }

    std::string PicturePath() const {
        return (fs::path(install.Path()) / "models" / "textures" / "pattern.png").string();
    }

    // Renders one frame with identity transforms, by default without lighting.
    void RenderFrame(bool lighting = false) {
        Ixo_DX8_DirectGraphicsChannel* directGraphics = DirectGraphics();
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        directGraphics->SetProjectionMatrix(identity);
        if (IDirect3DDevice8* device = directGraphics->GetDirect3dDevice()) {
            device->SetTransform(D3DTS_VIEW, &identity);
            device->SetTransform(D3DTS_WORLD, &identity);
        }
        directGraphics->CalcFrustumPlanes();
        directGraphics->SetRenderState(D3DRS_LIGHTING, lighting);
        render->CallChannel();
        NextFrame();
    }


    // The pixel in the middle of the area that texel (x, y) covers.
    std::uint32_t PixelOfTexel(int x, int y) const {
        return Pixel((2 * x + 1) * window.GetLastFrameWidth() / (2 * kSide),
                     (2 * y + 1) * window.GetLastFrameHeight() / (2 * kSide));
    }

    void ExpectPicture(const char* when) {
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                EXPECT_TRUE(Near(PixelOfTexel(x, y), Texel(x, y) & 0xFFFFFFu))
                    << when << ": texel " << x << ", " << y << " drawn as " << std::hex
                    << PixelOfTexel(x, y) << " instead of " << (Texel(x, y) & 0xFFFFFFu);
    }

    Ixo_DX8_RenderChannel* render = nullptr;
    Ixo_DX8_ObjectPartChannel* part = nullptr;
    Ixo_DX8_ObjectDataChannel* mesh = nullptr;
    Ixo_DX8_TextureChannel* texture = nullptr;
};

TEST_F(TextureChannelTest, IsADeviceUserOfTheDirectGraphicsChannel) {
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetChannelType().baseTypeGuid, kDeviceUseChannelGuid);
    EXPECT_EQ(texture->GetDirectGraphics(), DirectGraphics());
    bool listed = false;
    for (int i = 0; i < DirectGraphics()->GetChildCount(); ++i)
        listed = listed || channelInternal.GetInternalChild(DirectGraphics(), i) == texture;
    EXPECT_TRUE(listed);
}

TEST_F(TextureChannelTest, DrawsThePictureOfAFileNamedRelativeToTheGroupFile) {
    ASSERT_NE(texture, nullptr);
    // Files made on Windows separate folders with backslashes.
    for (const char* name : {"textures/pattern.png", "textures\\pattern.png"}) {
        texture->SetFileName(name);
        RenderFrame();
        ExpectPicture(name);
        EXPECT_EQ(texture->GetWidth(), kSide);
        EXPECT_EQ(texture->GetHeight(), kSide);
    }
    EXPECT_TRUE(TakeMessages(DEBUGMESSAGE_ERROR).empty());
}

TEST_F(TextureChannelTest, MakesTheWholeChainOfSmallerLevels) {
    ASSERT_NE(texture, nullptr);
    texture->SetFileName("textures/pattern.png");
    IDirect3DTexture8* made = texture->GetTexture();
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(made->GetLevelCount(), 3u); // 4 x 4, 2 x 2, 1 x 1
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(made->LockRect(1, &locked, nullptr, 0), D3D_OK);
    const auto* level = static_cast<const std::uint32_t*>(locked.pBits);
    // Level 1 texel (1, 0) is the mean of texels (2, 0), (3, 0), (2, 1), (3, 1).
    const std::uint32_t mean = level[1];
    made->UnlockRect(1);
    EXPECT_EQ((mean >> 16) & 0xFF, (40 + 60 * 2 + 40 + 60 * 3 + 1) / 2u);
    EXPECT_EQ((mean >> 8) & 0xFF, (40u + 100u + 1) / 2u);
    EXPECT_EQ(mean & 0xFF, (200 - 80 + 200 - 120 + 1) / 2u);
    EXPECT_EQ(mean >> 24, 0xFFu);
}

TEST_F(TextureChannelTest, KeepsThePictureThroughADeviceReset) {
    ASSERT_NE(texture, nullptr);
    texture->SetFileName("textures/pattern.png");
    RenderFrame();
    ASSERT_TRUE(DirectGraphics()->ResetDevice());
    // The picture is kept in memory: it survives its file as well.
    fs::remove(PicturePath());
    RenderFrame();
    ExpectPicture("after the reset");
    EXPECT_TRUE(TakeMessages(DEBUGMESSAGE_ERROR).empty());
}

TEST_F(TextureChannelTest, AFileThatCannotBeReadIsReportedOnceAndTheMeshDrawsUntextured) {
    ASSERT_NE(texture, nullptr);
    texture->SetChannelName("Brick Texture");
    std::ofstream(fs::path(install.Path()) / "models" / "damaged.png") << "\x89PNG\r\n\x1a\nnot";
    struct Case {
        const char* file;
        const char* reason;
    };
    const Case cases[] = {{"missing.png", "no such file"}, {"damaged.png", ""}};
    for (const Case& c : cases) {
        texture->SetFileName(c.file);
        RenderFrame();
        RenderFrame();
        const std::vector<std::string> errors = TakeMessages(DEBUGMESSAGE_ERROR);
        ASSERT_EQ(errors.size(), 1u) << c.file;
        EXPECT_NE(errors[0].find(std::string("models/") + c.file), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find("Brick Texture"), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find(c.reason), std::string::npos) << errors[0];
        EXPECT_EQ(texture->GetTexture(), nullptr);
        EXPECT_TRUE(Near(PixelOfTexel(1, 1), 0xFFFFFF)) << std::hex << PixelOfTexel(1, 1);
    }
}

TEST_F(TextureChannelTest, TheFileNameAndTheMaterialTravelWithTheGroupFile) {
    ASSERT_NE(texture, nullptr);
    texture->SetChannelName("Pattern");
    D3DMATERIAL8 material{};
    material.Diffuse = {0.5f, 0.25f, 1.0f, 0.75f};
    material.Ambient = {0.1f, 0.2f, 0.3f, 1.0f};
    material.Specular = {1.0f, 1.0f, 0.5f, 1.0f};
    material.Emissive = {0.0f, 0.125f, 0.0f, 1.0f};
    material.Power = 12.0f;
    part->SetMaterial(material);
    // An absolute name is stored relative to the group's file.
    texture->SetFileName(PicturePath().c_str());
    const std::string saved = (fs::path(install.Path()) / "models" / "saved.cgr").string();
    group->SetChannelGroupFileName(saved.c_str());
    ASSERT_TRUE(group->SaveChannelGroup(saved.c_str()));

    Kry_ChannelGroup* loaded = engine.LoadChannelGroup(saved.c_str(), "Loaded");
    ASSERT_NE(loaded, nullptr);
    Ixo_DX8_TextureChannel* copy = nullptr;
    Ixo_DX8_ObjectPartChannel* partCopy = nullptr;
    for (int i = 0; i < loaded->GetChannelCount(); ++i) {
        Kry_Channel* channel = loaded->GetChannel(i);
        if (channel && channel->GetChannelType().typeGuid == kTextureChannelGuid)
            copy = static_cast<Ixo_DX8_TextureChannel*>(channel);
        if (channel && channel->GetChannelType().typeGuid == kObjectPartChannelGuid)
            partCopy = static_cast<Ixo_DX8_ObjectPartChannel*>(channel);
    }
    ASSERT_NE(partCopy, nullptr);
    ASSERT_TRUE(partCopy->GetIfMaterialSet());
    const D3DMATERIAL8 back = partCopy->GetMaterial();
    EXPECT_EQ(std::memcmp(&back, &material, sizeof material), 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::string(copy->GetFileName()), "./textures/pattern.png");
    ASSERT_NE(copy->GetTexture(), nullptr);
    EXPECT_EQ(copy->GetWidth(), kSide);
    EXPECT_TRUE(TakeMessages(DEBUGMESSAGE_ERROR).empty());
}

TEST_F(TextureChannelTest, MaterialColoursTheMeshAndBlendsOnlyWhileItDrawsWhenNotOpaque) {
    ASSERT_NE(part, nullptr);
    channelInternal.RemoveChild(part, texture);
    DirectGraphics()->SetRenderState(D3DRS_LIGHTING, TRUE);
    // Lit by nothing but the emissive colour, so that the pixel is the material's.
    D3DMATERIAL8 material{};
    material.Emissive = {1, 0, 0, 1};
    material.Diffuse = {0, 0, 0, 1};
    part->SetMaterial(material);
    render->CallChannel();
    NextFrame();
    EXPECT_TRUE(Near(Pixel(160, 100), 0xFF0000)) << std::hex << Pixel(160, 100);

    // The blending states are the part's during its draw only: a stand-in of the mesh's type
    // reads them when the part calls it.
    IDirect3DDevice8* device = DirectGraphics()->GetDirect3dDevice();
    DWORD during[3] = {}, after[3] = {};
    const D3DRENDERSTATETYPE states[3] = {D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND, D3DRS_DESTBLEND};
    orvtest::TestChannel probe(kObjectDataChannelGuid);
    probe.onCall = [&](orvtest::TestChannel&) {
        for (int i = 0; i < 3; ++i)
            device->GetRenderState(states[i], &during[i]);
    };
    channelInternal.RemoveChild(part, mesh);
    ASSERT_GE(part->SetChild(&probe, -1, Ixo_DX8_ObjectPartChannel::kMeshLink), 0);
    for (float alpha : {0.5f, 1.0f}) {
        material.Diffuse.a = alpha;
        part->SetMaterial(material);
        std::fill(std::begin(during), std::end(during), 0);
        render->CallChannel();
        NextFrame();
        for (int i = 0; i < 3; ++i)
            device->GetRenderState(states[i], &after[i]);
        EXPECT_EQ(after[0], 0u) << alpha;
        if (alpha < 1) {
            EXPECT_EQ(during[0], 1u);
            EXPECT_EQ(during[1], DWORD(D3DBLEND_SRCALPHA));
            EXPECT_EQ(during[2], DWORD(D3DBLEND_INVSRCALPHA));
        }
    }
    channelInternal.RemoveChild(part, &probe);
}

// Drawn for real: half of the part's red over a blue background, on the software device.
TEST_F(TextureChannelTest, APartThatIsNotOpaqueIsBlendedOverWhatLiesBehindIt) {
    ASSERT_NE(part, nullptr);
    auto* background = CreateAs<Ixo_VectorChannel>(kVectorChannelGuid);
    ASSERT_NE(background, nullptr);
    background->SetVector(D3DXVECTOR3(0, 0, 1));
    ASSERT_GE(render->SetChild(background, -1, Ixo_DX8_RenderChannel::kClearColourLink), 0);
    D3DMATERIAL8 material{};
    material.Emissive = {1, 0, 0, 1};
    material.Diffuse = {0, 0, 0, 0.5f};
    part->SetMaterial(material);
    struct Case {
        bool textured;
        std::uint32_t pixel;
    };
    // Textured, texel (1, 1) (0x6464A0) times the lit red keeps 0x64 of red; the alpha is the
    // texel's (opaque) times the material's.
    const Case cases[] = {{false, 0x800080u}, {true, 0x320080u}};
    for (const Case& c : cases) {
        channelInternal.RemoveChild(part, texture);
        if (c.textured) {
            texture->SetFileName("textures/pattern.png");
            ASSERT_GE(part->SetChild(texture, -1, Ixo_DX8_ObjectPartChannel::kTextureLink), 0);
        }
        // Lit by nothing but the emissive colour: the diffuse alpha is the material's.
        RenderFrame(true);
        EXPECT_TRUE(Near(PixelOfTexel(1, 1), c.pixel, 4))
            << (c.textured ? "textured: " : "untextured: ") << std::hex << PixelOfTexel(1, 1);
    }
}

} // namespace
