// The object and object part channels through their modules: the world
// matrix from the motion child or SetWorldMatrix, the parts, the world box
// around their meshes, the visible and culling switches, and what drawing
// sets on the device.
#include "Ixo_DX8_DirectGraphicsChannel.h"
#include "Ixo_DX8_MotionChannel.h"
#include "Ixo_DX8_ObjectPartChannel.h"
#include "SceneFixture.h"

#include <string>

using namespace orvtest;

namespace {

class ObjectChannelTest : public SceneTest {};

D3DXMATRIX Translation(float x, float y, float z) {
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, x, y, z);
    return m;
}

// The expected matrix changes in a fixed order: identity with no motion child, then the child's
// translation, then a matrix given by hand, then the child's again. NextFrame stands before the
// checks that expect a new value from the motion child.
TEST_F(ObjectChannelTest, WorldMatrixComesFromMotionUnlessSetForTheFrame) {
    Ixo_DX8_ObjectChannel* object = NewObject({});
    ASSERT_NE(object, nullptr);
    EXPECT_STREQ(object->GetChannelType().name, "Object Channel");
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    EXPECT_EQ(object->GetWorldMatrix(), identity);

    auto* motion = CreateAs<Ixo_DX8_MotionChannel>(kMotionChannelGuid);
    ASSERT_NE(motion, nullptr);
    motion->GetPosition()->SetVector({1, 2, 3});
    // The motion child goes to link 0 of the object, and the returned number is expected to be
    // that link. Parts use link 1, as NewObject shows.
    ASSERT_EQ(object->SetChild(motion, -1, 0), 0);
    NextFrame();
    EXPECT_EQ(object->GetWorldMatrix(), Translation(1, 2, 3));

    // Given for this frame, it holds until the next one.
    NextFrame();
    object->SetWorldMatrix(Translation(7, 8, 9));
    EXPECT_EQ(object->GetWorldMatrix(), Translation(7, 8, 9));
    // The motion moves while the given matrix is in force. The first check must still read (7, 8,
    // 9). After NextFrame the result is (4, 5, 6), so the change made in between was not lost.
    motion->GetPosition()->SetVector({4, 5, 6});
    EXPECT_EQ(object->GetWorldMatrix(), Translation(7, 8, 9));
    NextFrame();
    EXPECT_EQ(object->GetWorldMatrix(), Translation(4, 5, 6));
}

TEST_F(ObjectChannelTest, PartsAndTheWorldBoxAroundTheirMeshes) {
    Ixo_DX8_ObjectDataChannel* low = NewFloorMesh({0, 0, 0}, 1);
    Ixo_DX8_ObjectDataChannel* high = NewFloorMesh({5, 3, 0}, 2);
    // The null entry makes a part without a mesh. It still counts as a part and keeps its index,
    // so `high` is at 2 and not at 1, but it adds nothing to the box.
    Ixo_DX8_ObjectChannel* object = NewObject({low, nullptr, high});
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(object->GetPartCount(), 3);
    ASSERT_NE(object->GetPart(0), nullptr);
    EXPECT_STREQ(object->GetPart(0)->GetChannelType().name, "Object Part");
    EXPECT_EQ(object->GetPart(0)->GetChild(0), low);
    EXPECT_EQ(object->GetPart(1)->GetChild(0), nullptr);
    EXPECT_EQ(object->GetPart(2)->GetChild(0), high);
    EXPECT_EQ(object->GetPart(-1), nullptr);
    EXPECT_EQ(object->GetPart(3), nullptr);

    object->SetWorldMatrix(Translation(10, 0, 0));
    // `low` spans x -1..1 and z -1..1 at y 0, `high` spans x 3..7 and z -2..2 at y 3. Together
    // that is (-1, 0, -2) to (7, 3, 2), and the shift by 10 along x gives 9..17.
    const BoundingBox box = object->GetWorldBoundingBox();
    ExpectNear(box.min, {9, 0, -2});
    ExpectNear(box.max, {17, 3, 2});

    // With no parts there is nothing to enclose, and the box must come out as zeros rather than as
    // the inverted extremes a running minimum and maximum would start from.
    Ixo_DX8_ObjectChannel* empty = NewObject({});
    ASSERT_NE(empty, nullptr);
    const BoundingBox none = empty->GetWorldBoundingBox();
    EXPECT_EQ(none.min, D3DXVECTOR3(0, 0, 0));
    EXPECT_EQ(none.max, D3DXVECTOR3(0, 0, 0));
}

// The object stays in front of the camera for the whole test, so culling has nothing to reject and
// `seen` follows `visible` in all four rows.
TEST_F(ObjectChannelTest, HiddenObjectsAreNeitherVisibleNorDrawn) {
    Ixo_DX8_ObjectChannel* object =
        NewObject({NewFloorMesh({0, 0, 0}, 1), NewFloorMesh({0, 1, 0}, 1)});
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(object->GetVisible());
    EXPECT_TRUE(object->GetFrustumCulling());
    object->SetWorldMatrix(Translation(0, 0, 10)); // in front of the camera
    const struct {
        bool visible, culling, seen;
    } cases[] = {
        {true, true, true}, {true, false, true}, {false, true, false}, {false, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.visible << c.culling);
        object->SetVisible(c.visible);
        object->SetFrustumCulling(c.culling);
        EXPECT_EQ(object->GetVisible(), c.visible);
        EXPECT_EQ(object->GetFrustumCulling(), c.culling);
        EXPECT_EQ(object->GetIfObjectIsVisible(), c.seen);
        // The same object is called once per row, so the count has to describe the latest call
        // alone: 2 and 2 for the visible rows, not 2 and 4, and back to 0 once it is hidden.
        object->CallChannel();
        EXPECT_EQ(object->GetDrawnPartCount(), c.seen ? 2 : 0);
    }
}

// Each row places the object, clears the device, draws, and reads the world transform and material
// back from the device. A culled object must leave both as they were cleared.
TEST_F(ObjectChannelTest, DrawingSetsTheWorldTransformAndThePartColours) {
    Ixo_DX8_ObjectChannel* object =
        NewObject({NewFloorMesh({0, 0, 0}, 1), NewFloorMesh({0, 0, 0}, 2)});
    ASSERT_NE(object, nullptr);
    // Objects and parts take the engine's direct graphics channel when created.
    Ixo_DX8_DirectGraphicsChannel* graphics = DirectGraphics();
    ASSERT_NE(graphics, nullptr);
    EXPECT_EQ(object->GetDirectGraphics(), graphics);
    IDirect3DDevice8* device = graphics->GetDirect3dDevice();
    ASSERT_NE(device, nullptr);
    auto* colour = CreateAs<Ixo_VectorChannel>(kVectorChannelGuid);
    ASSERT_NE(colour, nullptr);
    colour->SetVector({0.25f, 1.5f, -1}); // beyond 0..1 it is clamped
    // Only the second part gets a colour. The material read back after drawing is the one left on
    // the device by the whole object, so this part's colour has to be the last one set.
    ASSERT_EQ(object->GetPart(1)->SetChild(colour, -1, Ixo_DX8_ObjectPartChannel::kColourLink),
              Ixo_DX8_ObjectPartChannel::kColourLink);

    const struct {
        const char* what;
        D3DXVECTOR3 position;
        bool culling;
        int drawn;
    } cases[] = {
        {"in front", {0, 0, 10}, true, 2},
        {"behind the camera", {0, 0, -100}, true, 0},
        {"behind the camera, not culled", {0, 0, -100}, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The new frame comes before SetWorldMatrix because a matrix given by hand lasts only
        // until the next frame. In the other order the placement would be dropped before drawing.
        NextFrame();
        D3DXMATRIX placed = Translation(c.position.x, c.position.y, c.position.z);
        object->SetWorldMatrix(placed);
        object->SetFrustumCulling(c.culling);
        // Without this reset the row behind the camera would still find the 0.25 red and the
        // placement of the row before it, and could not show that nothing was drawn. The cleared
        // transform is the identity, which differs from every placement in the table.
        D3DMATERIAL8 none{};
        device->SetMaterial(&none);
        D3DXMATRIX cleared = Translation(0, 0, 0);
        device->SetTransform(D3DTS_WORLD, &cleared);

        EXPECT_EQ(object->GetIfObjectIsVisible(), c.drawn > 0);
        object->CallChannel();
        EXPECT_EQ(object->GetDrawnPartCount(), c.drawn);
        D3DXMATRIX world;
        device->GetTransform(D3DTS_WORLD, &world);
        // Drawn rows must leave exactly the object's matrix on the device, while the culled row
        // must leave the identity set above.
        EXPECT_EQ(world, c.drawn ? placed : cleared);
        D3DMATERIAL8 material{};
        device->GetMaterial(&material);
        EXPECT_FLOAT_EQ(material.Diffuse.r, c.drawn ? 0.25f : 0);
        EXPECT_FLOAT_EQ(material.Diffuse.g, c.drawn ? 1 : 0);
        // Blue is 0 in every row, clamped from -1 when drawn and zeroed when not, so red and green
        // are what tell the two apart.
        EXPECT_FLOAT_EQ(material.Diffuse.b, 0);
    }
}

// One object keeps the default switches and the other has both turned off, so a loader that
// ignored the saved values would fail on the second.
TEST_F(ObjectChannelTest, SwitchesSurviveSavingAndLoading) {
    Ixo_DX8_ObjectChannel* shown = NewObject({});
    Ixo_DX8_ObjectChannel* hidden = NewObject({});
    ASSERT_TRUE(shown && hidden);
    hidden->SetVisible(false);
    hidden->SetFrustumCulling(false);

    const std::string file = install.Path() + "/objects.cgr";
    ASSERT_TRUE(group->SaveChannelGroup(file.c_str()));
    Kry_ChannelGroup* loaded = engine.CreateNewGroup("Loaded", false, 0);
    ASSERT_TRUE(loaded->LoadChannelGroupFromFile(file.c_str(), false));
    const struct {
        Ixo_DX8_ObjectChannel* saved;
        bool visible, culling;
    } cases[] = {{shown, true, true}, {hidden, false, false}};
    for (const auto& c : cases) {
        // The saved object's index number finds its counterpart in the loaded group, which relies
        // on the numbers surviving the round trip. The static_cast checks nothing at run time,
        // hence the type guid check below.
        auto* again =
            static_cast<Ixo_DX8_ObjectChannel*>(loaded->GetChannel(c.saved->GetChannelIDIndexNr()));
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->GetChannelType().typeGuid, kObjectChannelGuid);
        EXPECT_EQ(again->GetVisible(), c.visible);
        EXPECT_EQ(again->GetFrustumCulling(), c.culling);
    }
}

} // namespace
