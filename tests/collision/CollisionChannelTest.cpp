// The collision response channel through its real module, frame by frame:
// adopting the position, free movement with friction carry-over, landing on a
// floor, sliding along a wall, the speed and penalty outputs, and the meshes
// and objects it collides with.
#include "ChannelInternal.h"
#include "Ixo_DX8_MotionChannel.h"
#include "MeshTreeCache.h"
#include "SceneFixture.h"

#include <cmath>
#include <functional>
#include <numbers>

using namespace orvtest;

namespace {

using R = Ixo_DX8_CollisionResponce;

class CollisionChannelTest : public SceneTest {
protected:
    // A responder at `position` asking for `movement` each frame.
    R* Responder(const D3DXVECTOR3& position, const D3DXVECTOR3& movement, float friction = 0,
                 const D3DXVECTOR3& radius = {1, 1, 1}) {
        R* responder = NewResponder();
        if (!responder) return nullptr;
        VectorChild(responder, R::kPositionLink)->SetVector(position);
        VectorChild(responder, R::kMovementLink)->SetVector(movement);
        VectorChild(responder, R::kRadiusLink)->SetVector(radius);
        FloatChild(responder, R::kFrictionLink)->SetFloat(friction);
        return responder;
    }
    void Collide(R* responder, Ixo_DX8_ObjectChannel* object) {
        ASSERT_GE(responder->SetChild(object, -1, R::kObjectsLink), 0);
    }
    // Evaluates the next frame.
    D3DXVECTOR3 Step(R* responder) {
        NextFrame();
        return responder->GetVector();
    }
    float Speed(R* responder) { return FloatChild(responder, R::kSpeedLink)->GetFloat(); }
    float Penalty(R* responder) { return FloatChild(responder, R::kPenaltyLink)->GetFloat(); }
};

TEST_F(CollisionChannelTest, ModuleCreatesTheChannelWithItsDefaultChildren) {
    R* responder = NewResponder();
    ASSERT_NE(responder, nullptr);
    const ChannelType type = responder->GetChannelType();
    EXPECT_STREQ(type.name, "DX8 CollisionResponse");
    EXPECT_EQ(type.typeGuid, kCollisionResponseChannelGuid);
    EXPECT_EQ(type.baseTypeGuid, kVectorChannelGuid);
    EXPECT_STREQ(responder->GetChannelName(), "DX8 CollisionResponse");

    const struct {
        int position;
        const char* name;
        GUID type;
    } children[] = {
        {R::kMovementLink, "Movement Vector", kVectorChannelGuid},
        {R::kRadiusLink, "Collision Spheroid Radius", kVectorChannelGuid},
        {R::kPositionLink, "Movement Position", kVectorChannelGuid},
        {R::kFrictionLink, "Friction Coefficient", kFloatChannelGuid},
        {R::kSpeedLink, "Speed", kFloatChannelGuid},
        {R::kPenaltyLink, "Vertical penalty force", kFloatChannelGuid},
    };
    for (const auto& c : children) {
        SCOPED_TRACE(c.name);
        Kry_Channel* child = responder->GetChild(c.position);
        ASSERT_NE(child, nullptr);
        EXPECT_STREQ(child->GetChannelName(), c.name);
        EXPECT_EQ(child->GetChannelType().typeGuid, c.type);
    }
    EXPECT_EQ(VectorChild(responder, R::kRadiusLink)->GetVector(), D3DXVECTOR3(1, 1, 1));
    EXPECT_EQ(responder->GetChildLinkPositionCount(R::kObjectsLink), 0);

    Kry_List dependencies;
    channelInternal.GetChannelDepenency(responder, &dependencies);
    bool vectorListed = false, timingListed = false;
    for (int i = 0; i < dependencies.GetItemCount(); ++i) {
        auto* record = ListItem<ChannelDependency>(dependencies, i);
        vectorListed |= record && record->type == kVectorChannelGuid;
        timingListed |= record && record->type == kTimingChannelGuid;
        delete record;
    }
    EXPECT_TRUE(vectorListed);
    // A type counts only when its module is installed; the channel works without it.
    EXPECT_EQ(timingListed, IsInstalled("5FE055B0-4269-4B25-9F31-157C835EC678.dll"));
}

TEST_F(CollisionChannelTest, FreeMovementCarriesTheClampedFrictionShareOfTheVelocity) {
    const struct {
        float friction;
        float carried; // the share actually carried over
    } cases[] = {{0, 0}, {0.5f, 0.5f}, {1, 1}, {2, 1}, {-1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.friction);
        R* responder = Responder({1, 2, 3}, {0.5f, 0, 0}, c.friction);
        ASSERT_NE(responder, nullptr);
        FloatChild(responder, R::kPenaltyLink)->SetFloat(99);
        FloatChild(responder, R::kSpeedLink)->SetFloat(99);

        // The first evaluation only adopts the position.
        EXPECT_EQ(responder->GetVector(), D3DXVECTOR3(1, 2, 3));
        EXPECT_EQ(Penalty(responder), 99);
        EXPECT_EQ(Speed(responder), 99);
        // Once per frame: a second call returns the same.
        EXPECT_EQ(responder->GetVector(), D3DXVECTOR3(1, 2, 3));

        ExpectNear(Step(responder), {1.5f, 2, 3});
        EXPECT_FLOAT_EQ(Speed(responder), 0.5f);
        EXPECT_EQ(Penalty(responder), 0);
        ExpectNear(VectorChild(responder, R::kPositionLink)->GetVector(), {1.5f, 2, 3});

        const float step = 0.5f + c.carried * 0.5f;
        ExpectNear(Step(responder), {1.5f + step, 2, 3});
        EXPECT_FLOAT_EQ(Speed(responder), step);
    }
}

TEST_F(CollisionChannelTest, APositionSetFromOutsideIsAdoptedForOneFrame) {
    R* responder = Responder({0, 0, 0}, {1, 0, 0});
    ASSERT_NE(responder, nullptr);
    responder->GetVector();
    ExpectNear(Step(responder), {1, 0, 0});
    VectorChild(responder, R::kPositionLink)->SetVector({10, 5, 0});
    EXPECT_EQ(Step(responder), D3DXVECTOR3(10, 5, 0));
    ExpectNear(Step(responder), {11, 5, 0});
}

TEST_F(CollisionChannelTest, AnUnlinkedMovementChildKeepsItsLastMovement) {
    // With the movement child unlinked the channel moves as if it still asked
    // for its last movement: the carried velocity is added to that afresh each
    // frame instead of piling up on the previous step.
    R* linked = Responder({0, 0, 0}, {0.5f, 0, 0}, 1);
    R* unlinked = Responder({0, 0, 0}, {0.5f, 0, 0}, 1);
    ASSERT_TRUE(linked && unlinked);
    linked->GetVector();
    unlinked->GetVector();
    NextFrame();
    linked->GetVector();
    unlinked->GetVector();
    unlinked->RemoveChild(R::kMovementLink);
    ASSERT_EQ(unlinked->GetChild(R::kMovementLink), nullptr);
    for (int frame = 0; frame < 6; ++frame) {
        SCOPED_TRACE(frame);
        NextFrame();
        ExpectNear(unlinked->GetVector(), linked->GetVector());
    }
    ExpectNear(linked->GetVector(), {0.5f * 28, 0, 0}); // 0.5 * (1 + 2 + ... + 7)
}

TEST_F(CollisionChannelTest, AFloorStopsAFallingEllipsoidAtItsRadius) {
    const struct {
        const char* what;
        D3DXVECTOR3 radius;
        D3DXVECTOR3 objectPosition, objectRotation;
        float restingHeight;
    } cases[] = {
        {"sphere", {1, 1, 1}, {0, 0, 0}, {0, 0, 0}, 1},
        {"tall ellipsoid", {1, 2, 1}, {0, 0, 0}, {0, 0, 0}, 2},
        {"wide ellipsoid", {2, 1, 2}, {0, 0, 0}, {0, 0, 0}, 1},
        {"floor object moved down", {1, 1, 1}, {0, -2, 0}, {0, 0, 0}, -1},
        {"floor object moved and turned",
         {1, 1, 1},
         {3, -2, 0},
         {std::numbers::pi_v<float> / 2, 0, 0},
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ixo_DX8_ObjectChannel* floor = NewObject({NewFloorMesh({0, 0, 0}, 50)});
        ASSERT_NE(floor, nullptr);
        auto* motion = CreateAs<Ixo_DX8_MotionChannel>(kMotionChannelGuid);
        ASSERT_NE(motion, nullptr);
        motion->GetPosition()->SetVector(c.objectPosition);
        motion->GetRotation()->SetVector(c.objectRotation);
        ASSERT_EQ(floor->SetChild(motion, -1, 0), 0);

        R* responder = Responder({0, 5.5f, 0}, {0, -1, 0}, 0, c.radius);
        ASSERT_NE(responder, nullptr);
        Collide(responder, floor);
        responder->GetVector();
        float y = 5.5f;
        for (int frame = 0; frame < 12; ++frame) {
            SCOPED_TRACE(frame);
            const D3DXVECTOR3 position = Step(responder);
            const bool falling = y - 1 > c.restingHeight;
            y = falling ? y - 1 : c.restingHeight;
            ExpectNear(position, {0, y, 0});
            // Resting, the whole movement is taken away each frame.
            EXPECT_NEAR(Speed(responder), falling ? 1 : 0, kTolerance);
            EXPECT_NEAR(Penalty(responder), falling ? 0 : 1, kTolerance);
        }
    }
}

TEST_F(CollisionChannelTest, SlidesAlongAWallWithTheWholeMovementAlongIt) {
    Ixo_DX8_ObjectChannel* wall = NewObject({NewWallMesh(0, 50)});
    R* responder = Responder({3.5f, 0, 0}, {-1, 0, 0.5f});
    ASSERT_TRUE(wall && responder);
    Collide(responder, wall);
    responder->GetVector();
    const D3DXVECTOR3 expected[] = {
        {2.5f, 0, 0.5f}, {1.5f, 0, 1},
        {1, 0, 1.75f}, // half the way to the wall, then all of the movement along it
        {1, 0, 2.25f},   {1, 0, 2.75f},
    };
    for (const D3DXVECTOR3& position : expected) {
        ExpectNear(Step(responder), position);
        EXPECT_EQ(Penalty(responder), 0);
    }
    EXPECT_NEAR(Speed(responder), 0.5f, kTolerance);
}

TEST_F(CollisionChannelTest, FrictionCarriesSpeedIntoTheFallUntilTheFloorTakesIt) {
    Ixo_DX8_ObjectChannel* floor = NewObject({NewFloorMesh({0, 0, 0}, 50)});
    R* responder = Responder({0, 3, 0}, {0, -0.25f, 0}, 1);
    ASSERT_TRUE(floor && responder);
    Collide(responder, floor);
    responder->GetVector();
    const struct {
        float y, speed, penalty;
    } frames[] = {
        {2.75f, 0.25f, 0}, {2.25f, 0.5f, 0},
        {1.5f, 0.75f, 0},  {1, 0, 1}, // lands: a step of 1 down is stopped after 0.5
        {1, 0, 0.25f},                // resting: only the wanted movement is taken away
    };
    for (const auto& f : frames) {
        SCOPED_TRACE(f.y);
        ExpectNear(Step(responder), {0, f.y, 0});
        EXPECT_NEAR(Speed(responder), f.speed, kTolerance);
        EXPECT_NEAR(Penalty(responder), f.penalty, kTolerance);
    }
}

TEST_F(CollisionChannelTest, CollidesWithAMeshAsItIsAfterItsDataChanged) {
    // The channel keeps each mesh's triangles between frames; an edit must
    // reach it: a mesh built anew, or one edited in place whose time stamp
    // then moves (as it does when the mesh rebuilds its buffers).
    const struct {
        const char* what;
        std::function<void(Ixo_DX8_ObjectDataChannel*)> edit;
        float heights[4];
    } cases[] = {
        {"built anew lower down",
         [](Ixo_DX8_ObjectDataChannel* mesh) {
             mesh->SetVertexCount(4);
             const D3DXVECTOR3 corners[] = {
                 {-50, -3, -50}, {-50, -3, 50}, {50, -3, 50}, {50, -3, -50}};
             for (int i = 0; i < 4; ++i)
                 mesh->SetVertexPosition(corners[i], i);
             mesh->CalculateBoundingBox();
         },
         {0, -1, -2, -2}},
        {"turned over in place",
         [](Ixo_DX8_ObjectDataChannel* mesh) {
             const unsigned short facingDown[] = {0, 2, 1, 0, 3, 2};
             for (int i = 0; i < 6; ++i)
                 mesh->SetIndex(facingDown[i], i);
             mesh->SetTimeStamp();
         },
         {0, -1, -2, -3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ixo_DX8_ObjectDataChannel* mesh = NewFloorMesh({0, 0, 0}, 50);
        Ixo_DX8_ObjectChannel* floor = NewObject({mesh});
        R* responder = Responder({0, 3.5f, 0}, {0, -1, 0});
        ASSERT_TRUE(floor && responder);
        Collide(responder, floor);
        responder->GetVector();
        for (float y : {2.5f, 1.5f, 1.0f, 1.0f})
            ExpectNear(Step(responder), {0, y, 0});
        c.edit(mesh);
        for (float y : c.heights)
            ExpectNear(Step(responder), {0, y, 0});
    }
}

TEST_F(CollisionChannelTest, AMeshTreeIsBuiltOnceAndAgainOnlyWhenTheMeshChanges) {
    Ixo_DX8_ObjectDataChannel* mesh = NewFloorMesh({0, 0, 0}, 5);
    ASSERT_NE(mesh, nullptr);
    MeshTreeCache trees;
    auto step = [&](bool linked) {
        trees.BeginPass();
        if (linked) trees.TreeOf(mesh, mesh->GetBoundingBoxMin(), mesh->GetBoundingBoxMax());
    };
    step(true);
    EXPECT_EQ(
        trees.TreeOf(mesh, mesh->GetBoundingBoxMin(), mesh->GetBoundingBoxMax()).TriangleCount(),
        2);
    for (int frame = 0; frame < 5; ++frame)
        step(true);
    EXPECT_EQ(trees.BuildCount(), 1);
    mesh->SetTimeStamp();
    step(true);
    EXPECT_EQ(trees.BuildCount(), 2);
    // A step without the mesh forgets its tree.
    step(false);
    step(false);
    step(true);
    EXPECT_EQ(trees.BuildCount(), 3);
}

TEST_F(CollisionChannelTest, CollidesOnlyWithWholeTrianglesOfTriangleLists) {
    const int kTriangleStrip = 5;
    Ixo_DX8_ObjectChannel* strips =
        NewObject({NewMesh({{-50, 0, -50}, {-50, 0, 50}, {50, 0, 50}, {50, 0, -50}},
                           {0, 1, 2, 0, 2, 3}, kTriangleStrip)});
    // A part without a mesh is passed over, and so are a trailing incomplete
    // triangle and a triangle naming a vertex the mesh does not have.
    Ixo_DX8_ObjectChannel* partly =
        NewObject({nullptr, NewMesh({{-50, 0, -50}, {-50, 0, 50}, {50, 0, 50}}, {0, 1, 99, 0, 1})});
    R* responder = Responder({0, 2, 0}, {0, -2, 0});
    ASSERT_TRUE(strips && partly && responder);
    Collide(responder, strips);
    Collide(responder, partly);
    responder->GetVector();
    ExpectNear(Step(responder), {0, 0, 0});
    ExpectNear(Step(responder), {0, -2, 0});
    EXPECT_EQ(Penalty(responder), 0);
}

TEST_F(CollisionChannelTest, AFloorOfAnyPartStopsTheFallWhenItComesWithinReach) {
    // The floor under the ellipsoid is the object's second part and lies far
    // below: it joins the gathered triangles only when a step can reach it.
    Ixo_DX8_ObjectChannel* floors =
        NewObject({NewFloorMesh({0, 0, 0}, 5), NewFloorMesh({100, -20, 0}, 5)});
    R* responder = Responder({100, 5.5f, 0}, {0, -3, 0});
    ASSERT_TRUE(floors && responder);
    Collide(responder, floors);
    responder->GetVector();
    const float expected[] = {2.5f, -0.5f, -3.5f, -6.5f, -9.5f, -12.5f, -15.5f, -18.5f, -19, -19};
    for (float y : expected)
        ExpectNear(Step(responder), {100, y, 0});
}

// A scene as a player runs it: the responder is the group's start channel,
// the floor an object whose mesh is stored in the group file, and the whole
// group is saved and loaded back before it runs frame by frame.
TEST_F(CollisionChannelTest, ASavedSceneLandsTheEllipsoidAfterLoading) {
    Kry_ChannelGroup* scene = engine.CreateNewGroup("Scene", false, 0);
    auto* mesh =
        static_cast<Ixo_DX8_ObjectDataChannel*>(Create(kObjectDataChannelGuid, true, scene));
    Kry_Channel* part = Create(kObjectPartChannelGuid, true, scene);
    auto* floor = static_cast<Ixo_DX8_ObjectChannel*>(Create(kObjectChannelGuid, true, scene));
    auto* responder = static_cast<R*>(Create(kCollisionResponseChannelGuid, true, scene));
    ASSERT_TRUE(mesh && part && floor && responder);
    mesh->SetVertexCount(4);
    const D3DXVECTOR3 corners[] = {{-50, 0, -50}, {-50, 0, 50}, {50, 0, 50}, {50, 0, -50}};
    for (int i = 0; i < 4; ++i)
        mesh->SetVertexPosition(corners[i], i);
    mesh->SetIndexCount(6);
    const unsigned short indices[] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; ++i)
        mesh->SetIndex(indices[i], i);
    mesh->SetPolygonType(4);
    mesh->CalculateBoundingBox();
    ASSERT_EQ(part->SetChild(mesh, -1, 0), 0);
    ASSERT_GE(floor->SetChild(part, -1, 1), 0);
    Collide(responder, floor);
    VectorChild(responder, R::kPositionLink)->SetVector({0, 3.5f, 0});
    VectorChild(responder, R::kMovementLink)->SetVector({0, -1, 0});
    scene->SetStartChannel(responder->GetChannelIDIndexNr());

    const std::string file = install.Path() + "/scene.cgr";
    ASSERT_TRUE(scene->SaveChannelGroup(file.c_str()));
    Kry_ChannelGroup* loaded = engine.CreateNewGroup("Loaded", false, 0);
    ASSERT_TRUE(loaded->LoadChannelGroupFromFile(file.c_str(), false));
    auto* again = static_cast<R*>(loaded->GetChannel(responder->GetChannelIDIndexNr()));
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(again->GetChannelType().typeGuid, kCollisionResponseChannelGuid);
    ASSERT_EQ(again->GetChildLinkPositionCount(R::kObjectsLink), 1);

    const float heights[] = {3.5f, 2.5f, 1.5f, 1, 1};
    for (float y : heights) {
        NextFrame();
        loaded->CallStartChannel();
        ExpectNear(VectorChild(again, R::kPositionLink)->GetVector(), {0, y, 0});
    }
}

} // namespace
