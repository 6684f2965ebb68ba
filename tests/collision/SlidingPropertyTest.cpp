// Spheres and ellipsoids pressed along gentle terrains and across the edges of
// tilted floors, step after step as the collision channel moves them (the
// triangles gathered from a tree by the step's query box): they keep sliding
// with the part of their movement that runs along the surface, wherever
// triangles meet, and never end inside the surface.
#include "CollisionGeometry.h"
#include "CollisionMeshTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

using namespace orv::collision;

namespace {

D3DXVECTOR3 Scaled(const D3DXVECTOR3& p, const D3DXVECTOR3& radii) {
    return {p.x / radii.x, p.y / radii.y, p.z / radii.z};
}

// The point of triangle abc nearest to p.
D3DXVECTOR3 NearestOnTriangle(const D3DXVECTOR3& p, const D3DXVECTOR3& a, const D3DXVECTOR3& b,
                              const D3DXVECTOR3& c) {
    const D3DXVECTOR3 ab = b - a, ac = c - a, ap = p - a;
    const float d1 = D3DXVec3Dot(&ab, &ap), d2 = D3DXVec3Dot(&ac, &ap);
    if (d1 <= 0 && d2 <= 0) return a;
    const D3DXVECTOR3 bp = p - b;
    const float d3 = D3DXVec3Dot(&ab, &bp), d4 = D3DXVec3Dot(&ac, &bp);
    if (d3 >= 0 && d4 <= d3) return b;
    const float vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + ab * (d1 / (d1 - d3));
    const D3DXVECTOR3 cp = p - c;
    const float d5 = D3DXVec3Dot(&ab, &cp), d6 = D3DXVec3Dot(&ac, &cp);
    if (d6 >= 0 && d5 <= d6) return c;
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + ac * (d2 / (d2 - d6));
    const float va = d3 * d6 - d5 * d4;
    if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0)
        return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    const float denominator = 1 / (va + vb + vc);
    return a + ab * (vb * denominator) + ac * (vc * denominator);
}

// A surface of triangles with its tree, and the walker's view of it: the
// triangles a step gathers, and how far the ellipsoid is from the surface.
class Surface {
public:
    explicit Surface(std::vector<TriangleCorners> triangles) : tree_(std::move(triangles)) {}

    // As the channel gathers them: the ellipsoid's reach for twice the movement.
    std::vector<CollisionPolygon> Gather(const D3DXVECTOR3& centre, const D3DXVECTOR3& radii,
                                         float reach) const {
        const D3DXVECTOR3 extent = D3DXVECTOR3(reach, reach, reach) + radii;
        std::vector<int> found;
        tree_.Query(centre - extent, centre + extent, &found);
        std::vector<CollisionPolygon> polygons;
        for (int n : found) {
            const TriangleCorners& t = tree_.Triangle(n);
            polygons.emplace_back(t.corner[0], t.corner[1], t.corner[2]);
        }
        return polygons;
    }

    // In ellipsoid space: the distance from the centre to the nearest point of
    // the surface, and the direction from that point to the centre.
    float Clearance(const D3DXVECTOR3& centre, const D3DXVECTOR3& radii,
                    D3DXVECTOR3* away = nullptr) const {
        // Far enough for a distance of 1 in ellipsoid space.
        const float reach = 1.5f * std::max({radii.x, radii.y, radii.z});
        const D3DXVECTOR3 c = Scaled(centre, radii);
        float nearest = INFINITY;
        for (const CollisionPolygon& p : Gather(centre, radii, reach)) {
            const D3DXVECTOR3 q =
                NearestOnTriangle(c, Scaled(p.Vertex(0), radii), Scaled(p.Vertex(1), radii),
                                  Scaled(p.Vertex(2), radii));
            const D3DXVECTOR3 offset = c - q;
            const float distance = D3DXVec3Length(&offset);
            if (distance < nearest) {
                nearest = distance;
                if (away) *away = offset / distance;
            }
        }
        return nearest;
    }

private:
    CollisionMeshTree tree_;
};

struct Walk {
    D3DXVECTOR3 start;
    D3DXVECTOR3 radii;
    D3DXVECTOR3 push;
    int steps;
};

// Drives the ellipsoid by the push every step, the way the channel does with
// no friction. Every step must end clear of the surface, and every step that
// starts on the surface with a tangential part of the push (in ellipsoid
// space, along the surface where it touches) of at least a third of the push
// must cover at least half of that part. `below` says whether a centre has
// passed through the surface.
void Drive(const Surface& surface, const Walk& walk,
           const std::function<bool(const D3DXVECTOR3&)>& below) {
    const float reach = 2 * D3DXVec3Length(&walk.push);
    const D3DXVECTOR3 push = Scaled(walk.push, walk.radii);
    PolygonRefs ignored;
    D3DXVECTOR3 position = walk.start;
    D3DXVECTOR3 away(0, 0, 0);
    float clearance = surface.Clearance(position, walk.radii, &away);
    for (int step = 0; step < walk.steps; ++step) {
        const bool resting = clearance < 1.001f;
        const D3DXVECTOR3 tangential = push - away * D3DXVec3Dot(&push, &away);
        const std::vector<CollisionPolygon> polygons = surface.Gather(position, walk.radii, reach);
        const D3DXVECTOR3 end =
            CollideAndSlide(position, walk.push, walk.radii, polygons, 30, ignored).position;
        clearance = surface.Clearance(end, walk.radii, &away);
        ASSERT_GE(clearance, 1 - 0.001f) << "step " << step;
        ASSERT_FALSE(below(end)) << "step " << step;
        const D3DXVECTOR3 moved = Scaled(end - position, walk.radii);
        if (resting && D3DXVec3Length(&tangential) > D3DXVec3Length(&push) / 3) {
            ASSERT_GE(D3DXVec3Length(&moved), 0.5f * D3DXVec3Length(&tangential))
                << "step " << step << " from " << position.x << ", " << position.y << ", "
                << position.z;
        }
        position = end;
    }
}

// A grid of 1-unit cells with the given heights, its triangles facing up.
std::vector<TriangleCorners> Terrain(int cells, const std::function<float(int, int)>& height) {
    std::vector<TriangleCorners> triangles;
    auto at = [&](int x, int z) { return D3DXVECTOR3(float(x), height(x, z), float(z)); };
    for (int x = 0; x < cells; ++x) {
        for (int z = 0; z < cells; ++z) {
            triangles.push_back({{at(x, z), at(x, z + 1), at(x + 1, z + 1)}});
            triangles.push_back({{at(x, z), at(x + 1, z + 1), at(x + 1, z)}});
        }
    }
    return triangles;
}

// The height of the triangulated terrain under (x, z).
float TerrainHeight(const std::function<float(int, int)>& height, float x, float z) {
    const int i = static_cast<int>(std::floor(x)), j = static_cast<int>(std::floor(z));
    const float fx = x - i, fz = z - j;
    const float h00 = height(i, j), h01 = height(i, j + 1), h11 = height(i + 1, j + 1),
                h10 = height(i + 1, j);
    if (fz >= fx) return h00 + fz * (h01 - h00) + fx * (h11 - h01);
    return h00 + fx * (h10 - h00) + fz * (h11 - h10);
}

TEST(SlidingTest, ASpherePressedAlongAGentleSlopeSlidesOverEveryEdgeOfTheTerrain) {
    // Pushed down into the terrain and along it, a sphere used to stop for
    // good on the edge two triangles share, a few degrees off level.
    auto height = [](int x, int z) {
        return 0.5f * std::sin(0.3f * float(x)) * std::cos(0.2f * float(z));
    };
    constexpr int kCells = 40;
    const Surface surface(Terrain(kCells, height));
    const D3DXVECTOR3 push(0.05f, -0.1f, 0.03f);
    const float starts[][2] = {{2, 2}, {6, 6}, {1.3f, 7.7f}, {3, 10}, {5, 20}};
    for (const auto& start : starts) {
        SCOPED_TRACE(testing::Message() << "from " << start[0] << ", " << start[1]);
        D3DXVECTOR3 position(start[0], 2, start[1]);
        PolygonRefs ignored;
        for (int step = 0; position.x < kCells - 2 && position.z < kCells - 2; ++step) {
            const std::vector<CollisionPolygon> polygons =
                surface.Gather(position, {0.5f, 0.5f, 0.5f}, 2 * D3DXVec3Length(&push));
            const D3DXVECTOR3 end =
                CollideAndSlide(position, push, {0.5f, 0.5f, 0.5f}, polygons, 30, ignored).position;
            // The push's level part is 0.058 a step; the slopes are gentle.
            ASSERT_GT(std::hypot(end.x - position.x, end.z - position.z), 0.04f)
                << "step " << step << " at " << position.x << ", " << position.y << ", "
                << position.z;
            position = end;
        }
    }
}

TEST(SlidingTest, EllipsoidsKeepSlidingAcrossRandomTerrains) {
    std::mt19937 random(17);
    std::uniform_real_distribution<float> unit(0, 1);
    constexpr int kCells = 24;
    for (int terrain = 0; terrain < 12; ++terrain) {
        const float amplitude = 0.2f + unit(random), fx = 0.1f + 0.4f * unit(random),
                    fz = 0.1f + 0.4f * unit(random), phase = 6 * unit(random);
        auto height = [=](int x, int z) {
            return amplitude * std::sin(fx * float(x) + phase) * std::cos(fz * float(z));
        };
        const Surface surface(Terrain(kCells, height));
        for (int walker = 0; walker < 4; ++walker) {
            const float r = 0.3f + 0.5f * unit(random);
            const D3DXVECTOR3 radii =
                walker % 2 ? D3DXVECTOR3(r, r, r)
                           : D3DXVECTOR3(r * (0.5f + unit(random)), r, r * (0.5f + unit(random)));
            const float angle = 6.283f * unit(random), speed = 0.02f + 0.1f * unit(random);
            const Walk walk{{kCells / 2.0f, 3, kCells / 2.0f},
                            radii,
                            {speed * std::cos(angle), -0.1f, speed * std::sin(angle)},
                            120};
            SCOPED_TRACE(testing::Message() << "terrain " << terrain << " walker " << walker);
            Drive(surface, walk, [&](const D3DXVECTOR3& p) {
                if (p.x < 1 || p.z < 1 || p.x > kCells - 1 || p.z > kCells - 1) return false;
                return p.y < TerrainHeight(height, p.x, p.z);
            });
            if (HasFatalFailure()) return;
        }
    }
}

TEST(SlidingTest, EllipsoidsKeepSlidingAcrossTheEdgesOfTiltedFloors) {
    // A floor cut into many triangles of different shapes, turned to a slant
    // of up to about 25 degrees, pressed into and driven across.
    std::mt19937 random(23);
    std::uniform_real_distribution<float> unit(0, 1);
    for (int floor = 0; floor < 30; ++floor) {
        D3DXMATRIX turn, back;
        D3DXMatrixRotationYawPitchRoll(&turn, 6.283f * unit(random), 0.6f * (unit(random) - 0.5f),
                                       0.6f * (unit(random) - 0.5f));
        D3DXMatrixInverse(&back, nullptr, &turn);
        auto turned = [&turn](const D3DXVECTOR3& p) {
            D3DXVECTOR3 out;
            D3DXVec3TransformCoord(&out, &p, &turn);
            return out;
        };
        // Cells of random sizes, each cut along a random diagonal.
        std::vector<float> lines{-12};
        while (lines.back() < 12)
            lines.push_back(lines.back() + 0.3f + 1.5f * unit(random));
        std::vector<TriangleCorners> triangles;
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            for (std::size_t j = 0; j + 1 < lines.size(); ++j) {
                const D3DXVECTOR3 a = turned({lines[i], 0, lines[j]}),
                                  b = turned({lines[i], 0, lines[j + 1]}),
                                  c = turned({lines[i + 1], 0, lines[j + 1]}),
                                  d = turned({lines[i + 1], 0, lines[j]});
                if (unit(random) < 0.5f) {
                    triangles.push_back({{a, b, c}});
                    triangles.push_back({{a, c, d}});
                } else {
                    triangles.push_back({{a, b, d}});
                    triangles.push_back({{b, c, d}});
                }
            }
        }
        const Surface surface(std::move(triangles));
        const float r = 0.3f + 0.7f * unit(random);
        const D3DXVECTOR3 radii(r * (0.5f + unit(random)), r, r * (0.5f + unit(random)));
        const float angle = 6.283f * unit(random), speed = 0.05f + 0.2f * unit(random);
        const Walk walk{turned({-6, 2, -6}) + D3DXVECTOR3(0, 1, 0),
                        radii,
                        {speed * std::cos(angle), -0.1f, speed * std::sin(angle)},
                        60};
        SCOPED_TRACE(testing::Message() << "floor " << floor);
        Drive(surface, walk, [&](const D3DXVECTOR3& p) {
            D3DXVECTOR3 local;
            D3DXVec3TransformCoord(&local, &p, &back);
            return std::fabs(local.x) < 11 && std::fabs(local.z) < 11 && local.y < 0;
        });
        if (HasFatalFailure()) return;
    }
}

} // namespace
