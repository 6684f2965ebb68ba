// The ellipsoid sweep on its own: face, edge and vertex contacts with their
// distances and normals, the stop-and-slide loop, embedded spheres being
// pushed out, the iteration bound, ignored and degenerate triangles.
#include "CollisionGeometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

using namespace orv::collision;

namespace {

constexpr float kTolerance = 1e-4f;
const float kHalfRoot2 = std::sqrt(0.5f);
// A centre whose sphere overlaps the corner of CornerTriangle.
const D3DXVECTOR3 kNearCorner(0.3f, 0.1f, 0.4f);

void ExpectNear(const D3DXVECTOR3& actual, const D3DXVECTOR3& expected) {
    EXPECT_NEAR(actual.x, expected.x, kTolerance);
    EXPECT_NEAR(actual.y, expected.y, kTolerance);
    EXPECT_NEAR(actual.z, expected.z, kTolerance);
}

bool IsFinite(const D3DXVECTOR3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// A floor in the plane y = 0, facing up, reaching far around the origin.
CollisionPolygon Floor() {
    return CollisionPolygon({-100, 0, -100}, {-100, 0, 300}, {300, 0, -100});
}

// The triangle x <= 0 of the floor whose edge from (0, 0, 10) to (0, 0, -10)
// lies on the z axis.
CollisionPolygon EdgeTriangle() {
    return CollisionPolygon({0, 0, -10}, {-20, 0, 0}, {0, 0, 10});
}

// A floor triangle with its corner at the origin, lying in x <= 0, z <= 0.
CollisionPolygon CornerTriangle() {
    return CollisionPolygon({0, 0, 0}, {0, 0, -10}, {-10, 0, 0});
}

// A wall through the origin's vertical line along (-1, 0, 1), facing (1, 0, 1).
CollisionPolygon DiagonalWall() {
    return CollisionPolygon({100, -100, -100}, {0, 200, 0}, {-100, -100, 100});
}

SlideResult Slide(const std::vector<CollisionPolygon>& polygons, const D3DXVECTOR3& start,
                  const D3DXVECTOR3& movement, const D3DXVECTOR3& radii = {1, 1, 1},
                  int iterations = 30) {
    PolygonRefs ignored;
    SlideResult result = CollideAndSlide(start, movement, radii, polygons, iterations, ignored);
    EXPECT_TRUE(ignored.empty()) << "no pointer into the working copy may outlive the run";
    return result;
}

TEST(RayPlaneTest, DerivedValuesFollowChangesOfTheVectorAndOrigin) {
    RayPlane plane({0, 2, 0}, {0, 3, 0});
    EXPECT_FLOAT_EQ(plane.Length(), 3);
    EXPECT_FLOAT_EQ(plane.SignedDistance({5, 5, 5}), 3);
    plane.SetVector({4, 0, 0});
    ExpectNear(plane.UnitVector(), {1, 0, 0});
    EXPECT_FLOAT_EQ(plane.Length(), 4);
    EXPECT_FLOAT_EQ(plane.SignedDistance({5, 5, 5}), 5);
    plane.SetOrigin({1, 0, 0});
    EXPECT_FLOAT_EQ(plane.SignedDistance({5, 5, 5}), 4);
    ExpectNear(plane.ClosestPoint({5, 5, 5}), {1, 5, 5});

    const RayPlane ray({-3, 7, 7}, {2, 0, 0});
    EXPECT_FLOAT_EQ(plane.IntersectRay(ray), 4);
    EXPECT_FLOAT_EQ(plane.IntersectRay(RayPlane({-3, 7, 7}, {0, 1, 0})), 0); // parallel
    EXPECT_FLOAT_EQ(plane.IntersectRay(RayPlane({3, 0, 0}, {1, 0, 0})), -2); // behind
    ExpectNear(ray.PointAt(4), {1, 7, 7});
    ExpectNear(ray.EndPoint(), {-1, 7, 7});
}

TEST(CollisionPolygonTest, PlaneFacesTheSideFromWhichTheCornersRunClockwise) {
    const CollisionPolygon floor = Floor();
    ExpectNear(floor.Plane().UnitVector(), {0, 1, 0});
    EXPECT_FALSE(floor.IsDegenerate());
    ExpectNear(CornerTriangle().Centroid(), {-10.0f / 3, 0, -10.0f / 3});

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* what;
        CollisionPolygon polygon;
    } degenerate[] = {
        {"collinear corners", CollisionPolygon({0, 0, 0}, {1, 1, 1}, {3, 3, 3})},
        {"repeated corner", CollisionPolygon({0, 0, 0}, {0, 0, 0}, {1, 0, 0})},
        {"area below float resolution",
         CollisionPolygon({0, 0, 0}, {1e-30f, 0, 0}, {0, 0, 1e-30f})},
        {"corner not a number", CollisionPolygon({0, 0, 0}, {nan, 0, 0}, {0, 0, 1})},
    };
    for (const auto& d : degenerate) {
        SCOPED_TRACE(d.what);
        EXPECT_TRUE(d.polygon.IsDegenerate());
    }
}

TEST(FindContactsTest, ReportsTheKindDistanceAndNormalOfTheFirstContact) {
    const float cornerHeight = std::sqrt(1.0f - 0.72f); // centre height when touching the corner
    const struct {
        const char* what;
        CollisionPolygon polygon;
        D3DXVECTOR3 centre, movement;
        int kind;
        float distance;
        D3DXVECTOR3 normal;
    } cases[] = {
        {"straight down on a face",
         Floor(),
         {0, 3, 0},
         {0, -5, 0},
         CollisionContact::kFace,
         2,
         {0, 1, 0}},
        {"slanted onto a face",
         Floor(),
         {0, 3, 0},
         {3, -4, 0},
         CollisionContact::kFace,
         2.5f,
         {0, 1, 0}},
        {"down beside an edge",
         EdgeTriangle(),
         {0.6f, 3, 0},
         {0, -5, 0},
         CollisionContact::kEdge,
         2.2f,
         {0.6f, 0.8f, 0}},
        {"down beside a corner",
         CornerTriangle(),
         {0.6f, 3, 0.6f},
         {0, -5, 0},
         CollisionContact::kVertex,
         3 - cornerHeight,
         {0.6f, cornerHeight, 0.6f}},
        {"resting half inside",
         Floor(),
         {0, 0.5f, 0},
         {1, 0, 0},
         CollisionContact::kEmbedded,
         -0.5f,
         {0, 1, 0}},
        {"overlapping a corner",
         CornerTriangle(),
         kNearCorner,
         {0, -1, 0},
         CollisionContact::kEmbedded,
         D3DXVec3Length(&kNearCorner) - 1,
         kNearCorner / D3DXVec3Length(&kNearCorner)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<CollisionPolygon> polygons{c.polygon};
        std::vector<CollisionContact> contacts;
        FindContacts(polygons, RayPlane(c.centre, c.movement), {}, &contacts);
        ASSERT_EQ(contacts.size(), 1u);
        EXPECT_EQ(contacts[0].kind, c.kind);
        EXPECT_EQ(contacts[0].polygon, &polygons[0]);
        EXPECT_NEAR(contacts[0].distance, c.distance, kTolerance);
        ExpectNear(contacts[0].plane.UnitVector(), c.normal);
    }
}

TEST(FindContactsTest, FindsNothingWhereTheSphereCannotHit) {
    const struct {
        const char* what;
        CollisionPolygon polygon;
        D3DXVECTOR3 centre, movement;
    } cases[] = {
        {"moving away", Floor(), {0, 3, 0}, {0, 5, 0}},
        {"moving parallel to the plane", Floor(), {0, 3, 0}, {5, 0, 0}},
        {"stopping short", Floor(), {0, 3, 0}, {0, -1.5f, 0}},
        {"centre behind the plane", Floor(), {0, -3, 0}, {0, 5, 0}},
        {"centre in the plane", Floor(), {0, 0, 0}, {0, -1, 0}},
        {"passing beside an edge", EdgeTriangle(), {1.5f, 3, 0}, {0, -5, 0}},
        {"passing beside a corner", CornerTriangle(), {0.8f, 3, 0.8f}, {0, -5, 0}},
        {"degenerate triangle",
         CollisionPolygon({-9, 0, 0}, {0, 0, 0}, {9, 0, 0}),
         {0, 0.5f, 0},
         {0, -5, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<CollisionPolygon> polygons{c.polygon};
        std::vector<CollisionContact> contacts;
        FindContacts(polygons, RayPlane(c.centre, c.movement), {}, &contacts);
        EXPECT_TRUE(contacts.empty());
    }
}

TEST(FindContactsTest, KeepsOnlyTheNearestContactsWithDifferentNormals) {
    // Two halves of one square floor: landing on their shared diagonal touches
    // both with the same normal, which counts once.
    const std::vector<CollisionPolygon> square{
        CollisionPolygon({-10, 0, -10}, {-10, 0, 10}, {10, 0, -10}),
        CollisionPolygon({10, 0, -10}, {-10, 0, 10}, {10, 0, 10})};
    std::vector<CollisionContact> contacts;
    FindContacts(square, RayPlane({0, 3, 0}, {0, -5, 0}), {}, &contacts);
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0].polygon, &square[0]);

    // A nearer floor replaces a farther one, whatever their order.
    const std::vector<CollisionPolygon> stacked{
        CollisionPolygon({-100, -1, -100}, {-100, -1, 300}, {300, -1, -100}), Floor()};
    FindContacts(stacked, RayPlane({0, 3, 0}, {0, -5, 0}), {}, &contacts);
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0].polygon, &stacked[1]);

    // Ignored polygons are not tested.
    FindContacts(stacked, RayPlane({0, 3, 0}, {0, -5, 0}), {&stacked[1]}, &contacts);
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0].polygon, &stacked[0]);
}

TEST(CollideAndSlideTest, StopsAtTheRadiusAndSlidesWithTheWholeTangentialMovement) {
    const struct {
        const char* what;
        D3DXVECTOR3 start, movement, radii;
        D3DXVECTOR3 end, velocity;
        bool hit;
        CollisionPolygon polygon = Floor();
    } cases[] = {
        {"falling onto the floor", {0, 3, 0}, {0, -5, 0}, {1, 1, 1}, {0, 1, 0}, {0, 0, 0}, true},
        // 0.8 along x on the way down, then the whole x part of the movement.
        {"slanted onto the floor", {0, 3, 0}, {2, -5, 0}, {1, 1, 1}, {2.8f, 1, 0}, {2, 0, 0}, true},
        {"a tall ellipsoid stops at its own height",
         {0, 3, 0},
         {2, -2.5f, 0},
         {1, 2, 1},
         {2.8f, 2, 0},
         {2, 0, 0},
         true},
        {"a flat wide ellipsoid collides as a sphere would in its space",
         {0, 3, 0},
         {4, -5, 0},
         {2, 1, 2},
         {5.6f, 1, 0},
         {4, 0, 0},
         true},
        {"negative radii count as their size",
         {0, 3, 0},
         {2, -5, 0},
         {-1, -1, -1},
         {2.8f, 1, 0},
         {2, 0, 0},
         true},
        {"free flight", {0, 3, 0}, {5, 1, 0}, {1, 1, 1}, {5, 4, 0}, {5, 1, 0}, false},
        {"too short to move",
         {0, 3, 0},
         {0, -0.000005f, 0},
         {1, 1, 1},
         {0, 3, 0},
         {0, 0, 0},
         false},
        {"too short in ellipsoid space",
         {0, 3, 0},
         {0.0001f, 0, 0},
         {20, 1, 1},
         {0, 3, 0},
         {0, 0, 0},
         false},
        // Pushed out by its penetration, then the movement runs along the floor.
        {"starting half inside the floor",
         {0, 0.5f, 0},
         {1, 0, 0},
         {1, 1, 1},
         {1, 1, 0},
         {1, 0, 0},
         true},
        // Stops on the edge at height 0.8, then slides off it along the
        // surface that the edge presents: (2.4, -1.8, 0) beyond the edge.
        {"rolling off an edge",
         {0.6f, 3, 0},
         {0, -5, 0},
         {1, 1, 1},
         {3, -1, 0},
         {2.4f, -1.8f, 0},
         true,
         EdgeTriangle()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SlideResult result = Slide({c.polygon}, c.start, c.movement, c.radii);
        EXPECT_EQ(result.hit, c.hit);
        ExpectNear(result.position, c.end);
        ExpectNear(result.velocity, c.velocity);
    }
}

TEST(CollideAndSlideTest, SlidesAlongTheCreaseOfTwoSurfacesHitTogether) {
    // The sphere reaches the floor and a diagonal wall at the same moment; the
    // rest of its way runs along the line where they meet, never into the wall.
    const std::vector<CollisionPolygon> corner{Floor(), DiagonalWall()};
    const D3DXVECTOR3 touching(kHalfRoot2, 1, kHalfRoot2);
    const D3DXVECTOR3 movement(-1, -1, -0.4f);
    const SlideResult result = Slide(corner, touching - movement * 0.5f, movement);
    EXPECT_TRUE(result.hit);
    // The movement's part along the crease (-1, 0, 1) / sqrt(2).
    ExpectNear(result.velocity, {-0.3f, 0, 0.3f});
    ExpectNear(result.position, touching + D3DXVECTOR3(-0.3f, 0, 0.3f));
    EXPECT_GE(corner[1].Plane().SignedDistance(result.position), 1 - kTolerance);
    EXPECT_GE(corner[0].Plane().SignedDistance(result.position), 1 - kTolerance);
}

TEST(CollideAndSlideTest, ASphereRestingOnAFaceDoesNotSinkWhenItGrazesIt) {
    // Resting a rounding error closer than its radius (too little to count as
    // embedded) and moving almost along the floor, where it meets the plane
    // lies far behind along the movement; still the floor holds it up.
    const std::vector<CollisionPolygon> floor{Floor()};
    const SlideResult result = Slide(floor, {0, 0.9999998f, 0}, {3, -0.015f, 0});
    EXPECT_TRUE(result.hit);
    EXPECT_NEAR(result.position.x, 3, kTolerance);
    EXPECT_GE(result.position.y, 1 - 0.00001f);
    EXPECT_NEAR(result.velocity.y, 0, kTolerance);
}

TEST(CollideAndSlideTest, AnEllipsoidNeverLeavesAClosedRoom) {
    // A cube from -5 to 5, turned, each wall cut into 3 x 3 squares of two
    // triangles facing in, and many random moves longer than the ellipsoid:
    // wherever it slides, along walls, over their inner edges, into the
    // room's edges and corners, it stays inside, short of rounding.
    D3DXMATRIX turn;
    D3DXMatrixRotationYawPitchRoll(&turn, 0.7f, 0.3f, 0.2f);
    auto turned = [&turn](const D3DXVECTOR3& p) {
        D3DXVECTOR3 out;
        D3DXVec3TransformCoord(&out, &p, &turn);
        return out;
    };
    constexpr int kCuts = 3;
    const float h = 5;
    std::vector<CollisionPolygon> room;
    auto wall = [&](D3DXVECTOR3 corner, D3DXVECTOR3 a, D3DXVECTOR3 b) {
        for (int i = 0; i < kCuts; ++i) {
            for (int j = 0; j < kCuts; ++j) {
                auto at = [&](int di, int dj) {
                    return turned(corner + a * (float(i + di) / kCuts) +
                                  b * (float(j + dj) / kCuts));
                };
                room.emplace_back(at(0, 0), at(1, 0), at(1, 1));
                room.emplace_back(at(0, 0), at(1, 1), at(0, 1));
            }
        }
    };
    const float side = 2 * h;
    wall({-h, -h, -h}, {0, 0, side}, {side, 0, 0});
    wall({-h, h, -h}, {side, 0, 0}, {0, 0, side});
    wall({-h, -h, -h}, {0, side, 0}, {0, 0, side});
    wall({h, -h, -h}, {0, 0, side}, {0, side, 0});
    wall({-h, -h, -h}, {side, 0, 0}, {0, side, 0});
    wall({-h, -h, h}, {0, side, 0}, {side, 0, 0});
    for (const CollisionPolygon& piece : room)
        ASSERT_GT(piece.Plane().SignedDistance({0, 0, 0}), 0) << "every wall faces the centre";

    // The clearance is measured in ellipsoid space, where it is 1 at rest.
    const D3DXVECTOR3 radii(1, 1.5f, 0.7f);
    auto scaled = [&radii](const D3DXVECTOR3& p) {
        return D3DXVECTOR3(p.x / radii.x, p.y / radii.y, p.z / radii.z);
    };
    std::vector<CollisionPolygon> roomInEllipsoidSpace;
    for (const CollisionPolygon& piece : room)
        roomInEllipsoidSpace.emplace_back(scaled(piece.Vertex(0)), scaled(piece.Vertex(1)),
                                          scaled(piece.Vertex(2)));

    std::mt19937 random(1);
    std::uniform_real_distribution<float> component(-3, 3);
    D3DXVECTOR3 position(0, 0, 0);
    PolygonRefs ignored;
    for (int step = 0; step < 5000; ++step) {
        const D3DXVECTOR3 movement(component(random), component(random), component(random));
        position = CollideAndSlide(position, movement, radii, room, 30, ignored).position;
        ASSERT_TRUE(IsFinite(position)) << "step " << step;
        float clearance = std::numeric_limits<float>::max();
        for (const CollisionPolygon& piece : roomInEllipsoidSpace)
            clearance = std::min(clearance, piece.Plane().SignedDistance(scaled(position)));
        ASSERT_GE(clearance, 1 - 0.001f) << "step " << step;
    }
}

// The twelve triangles of a cube from -h to h, turned, facing out.
std::vector<CollisionPolygon> TurnedBox(float h, const D3DXMATRIX& turn) {
    auto turned = [&turn](const D3DXVECTOR3& p) {
        D3DXVECTOR3 out;
        D3DXVec3TransformCoord(&out, &p, &turn);
        return out;
    };
    std::vector<CollisionPolygon> box;
    auto side = [&](D3DXVECTOR3 o, D3DXVECTOR3 a, D3DXVECTOR3 b) {
        box.emplace_back(turned(o), turned(o + a + b), turned(o + a));
        box.emplace_back(turned(o), turned(o + b), turned(o + a + b));
    };
    const float s = 2 * h;
    side({-h, -h, -h}, {0, 0, s}, {s, 0, 0});
    side({-h, h, -h}, {s, 0, 0}, {0, 0, s});
    side({-h, -h, -h}, {0, s, 0}, {0, 0, s});
    side({h, -h, -h}, {0, 0, s}, {0, s, 0});
    side({-h, -h, -h}, {s, 0, 0}, {0, s, 0});
    side({-h, -h, h}, {0, s, 0}, {s, 0, 0});
    return box;
}

TEST(CollideAndSlideTest, ASphereNeverEntersAConvexBox) {
    // Moves from all around a turned box, many of them running along its
    // edges or past its corners: the sphere ends a whole radius outside.
    D3DXMATRIX turn, back;
    D3DXMatrixRotationYawPitchRoll(&turn, 0.4f, -0.9f, 0.25f);
    D3DXMatrixInverse(&back, nullptr, &turn);
    const float h = 2;
    const std::vector<CollisionPolygon> box = TurnedBox(h, turn);
    for (const CollisionPolygon& side : box)
        ASSERT_LT(side.Plane().SignedDistance({0, 0, 0}), 0) << "every side faces out";
    auto outside = [&](const D3DXVECTOR3& p) {
        D3DXVECTOR3 local;
        D3DXVec3TransformCoord(&local, &p, &back);
        const D3DXVECTOR3 beyond(std::fmax(std::fabs(local.x) - h, 0),
                                 std::fmax(std::fabs(local.y) - h, 0),
                                 std::fmax(std::fabs(local.z) - h, 0));
        return D3DXVec3Length(&beyond);
    };

    std::mt19937 random(11);
    std::uniform_real_distribution<float> component(-1, 1);
    PolygonRefs ignored;
    for (int move = 0; move < 10000; ++move) {
        D3DXVECTOR3 start;
        do {
            start = D3DXVECTOR3(component(random), component(random), component(random)) * 5.0f;
        } while (outside(start) < 1 || outside(start) > 3);
        const D3DXVECTOR3 movement =
            D3DXVECTOR3(component(random), component(random), component(random)) * 3.0f;
        const D3DXVECTOR3 end =
            CollideAndSlide(start, movement, {1, 1, 1}, box, 30, ignored).position;
        ASSERT_GE(outside(end), 1 - 0.001f) << "move " << move;
    }
}

TEST(CollideAndSlideTest, SlidingOnATurnedFloorKeepsTheWholeMovementAlongIt) {
    // A floor of two triangles at many slants, a sphere resting on it and
    // pressing into it a little while it moves along: every step covers the
    // whole movement along the floor, across the triangles' shared edge too.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> component(-1, 1);
    PolygonRefs ignored;
    for (int slant = 0; slant < 100; ++slant) {
        D3DXMATRIX turn;
        D3DXMatrixRotationYawPitchRoll(&turn, component(random) * 3, component(random) * 1.5f,
                                       component(random) * 1.5f);
        auto turned = [&turn](const D3DXVECTOR3& p) {
            D3DXVECTOR3 out;
            D3DXVec3TransformCoord(&out, &p, &turn);
            return out;
        };
        const float h = 50;
        const std::vector<CollisionPolygon> floor{
            CollisionPolygon(turned({-h, 0, -h}), turned({-h, 0, h}), turned({h, 0, h})),
            CollisionPolygon(turned({-h, 0, -h}), turned({h, 0, h}), turned({h, 0, -h}))};
        D3DXVECTOR3 position = turned({component(random) * 10, 1, component(random) * 10});
        for (int step = 0; step < 20; ++step) {
            const D3DXVECTOR3 local(component(random) * 2, -0.05f, component(random) * 2);
            D3DXVECTOR3 movement;
            D3DXVec3TransformNormal(&movement, &local, &turn);
            const D3DXVECTOR3 before = position;
            position = CollideAndSlide(position, movement, {1, 1, 1}, floor, 30, ignored).position;
            const D3DXVECTOR3 moved = position - before;
            ASSERT_NEAR(D3DXVec3Length(&moved), std::hypot(local.x, local.z), 0.001f)
                << "slant " << slant << " step " << step;
            ASSERT_NEAR(floor[0].Plane().SignedDistance(position), 1, 0.001f)
                << "slant " << slant << " step " << step;
        }
    }
}

TEST(CollideAndSlideTest, IterationBoundCutsTheSlideShort) {
    const std::vector<CollisionPolygon> floor{Floor()};
    const struct {
        int iterations;
        D3DXVECTOR3 end;
        bool hit;
    } cases[] = {
        {0, {0, 3, 0}, false},
        {1, {0.8f, 1, 0}, true}, // stopped at the contact, no slide yet
        {2, {2.8f, 1, 0}, true},
        {30, {2.8f, 1, 0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iterations);
        const SlideResult result = Slide(floor, {0, 3, 0}, {2, -5, 0}, {1, 1, 1}, c.iterations);
        EXPECT_EQ(result.hit, c.hit);
        ExpectNear(result.position, c.end);
    }
}

TEST(CollideAndSlideTest, AnEmbeddedSphereIsPushedOutStepByStep) {
    // Deep in a narrow slot between two facing walls, the sphere cannot get out
    // of both: each step pushes it out of one, into the other, and the
    // iteration bound ends it in finite, bounded places.
    const std::vector<CollisionPolygon> slot{
        CollisionPolygon({-100, 0.5f, -100}, {300, 0.5f, -100}, {-100, 0.5f, 300}),
        CollisionPolygon({-100, -0.5f, -100}, {-100, -0.5f, 300}, {300, -0.5f, -100})};
    ExpectNear(slot[0].Plane().UnitVector(), {0, -1, 0});
    const SlideResult result = Slide(slot, {0, 0.1f, 0}, {1, 0, 0});
    EXPECT_TRUE(result.hit);
    EXPECT_TRUE(IsFinite(result.position));
    EXPECT_LE(std::fabs(result.position.y), 2.0f);

    // A corner poking into the sphere pushes it straight away from the corner.
    const std::vector<CollisionPolygon> corner{CornerTriangle()};
    const SlideResult out = Slide(corner, kNearCorner, {0, 0.00002f, 0}, {1, 1, 1}, 1);
    EXPECT_TRUE(out.hit);
    ExpectNear(out.position, kNearCorner / D3DXVec3Length(&kNearCorner));
}

TEST(CollideAndSlideTest, DegenerateInputGivesFiniteResults) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Degenerate triangles are passed over; the floor still stops the sphere.
    const std::vector<CollisionPolygon> polygons{
        CollisionPolygon({-9, 0.5f, 0}, {0, 0.5f, 0}, {9, 0.5f, 0}),
        CollisionPolygon({0, 2, 0}, {0, 2, 0}, {0, 2, 0}),
        CollisionPolygon({0, 1.5f, 0}, {nan, 1.5f, 0}, {0, 1.5f, 1}), Floor()};
    const SlideResult result = Slide(polygons, {0, 3, 0}, {0, -5, 0});
    EXPECT_TRUE(result.hit);
    ExpectNear(result.position, {0, 1, 0});

    // Radii that are zero or not numbers shrink the ellipsoid to a small
    // minimum along that axis instead of dividing by zero.
    const struct {
        const char* what;
        D3DXVECTOR3 radii;
        float restingHeight;
    } radii[] = {
        {"zero width", {0, 1, 0}, 1},        {"zero height", {1, 0, 1}, kMinRadius},
        {"all zero", {0, 0, 0}, kMinRadius}, {"not a number", {nan, nan, nan}, kMinRadius},
        {"infinite", {inf, 1, inf}, 1},
    };
    for (const auto& r : radii) {
        SCOPED_TRACE(r.what);
        const SlideResult landed = Slide({Floor()}, {0, 3, 0}, {0, -5, 0}, r.radii);
        EXPECT_TRUE(landed.hit);
        EXPECT_TRUE(IsFinite(landed.position) && IsFinite(landed.velocity));
        EXPECT_NEAR(landed.position.y, r.restingHeight, kTolerance);
    }
}

} // namespace
