// The tree of a mesh's triangles answers a query box with exactly the
// triangles, in exactly the order, that a scan of every triangle's box gives:
// the collision results must not depend on which of the two gathered them.
#include "CollisionMeshTree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace orv::collision;

namespace {

// The scan the tree stands in for.
std::vector<int> Scan(const std::vector<TriangleCorners>& triangles, const D3DXVECTOR3& low,
                      const D3DXVECTOR3& high) {
    std::vector<int> found;
    // The index rises from 0, so the result lists triangle numbers in ascending order, and that is
    // the order the tree has to reproduce.
    for (int i = 0; i < static_cast<int>(triangles.size()); ++i) {
        D3DXVECTOR3 a = triangles[i].corner[0], b = triangles[i].corner[0];
        for (int m = 1; m < 3; ++m) {
            D3DXVec3Minimize(&a, &a, &triangles[i].corner[m]);
            D3DXVec3Maximize(&b, &b, &triangles[i].corner[m]);
        }
        // Negating "apart on some axis" lets boxes that merely touch count as overlapping. It also
        // means a NaN bound, for which each comparison is false, can't exclude a triangle on that
        // axis.
        if (!(b.x < low.x || a.x > high.x || b.y < low.y || a.y > high.y || b.z < low.z ||
              a.z > high.z))
            found.push_back(i);
    }
    return found;
}

TEST(CollisionMeshTreeTest, FindsWhatAScanOfEveryTriangleFindsInTheSameOrder) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The fixed seed repeats the same meshes and queries on each run. An added or removed draw
    // shifts all later ones.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> place(-50, 50), size(0, 3), unit(0, 1);
    auto point = [&] { return D3DXVECTOR3(place(random), place(random), place(random)); };
    // Offsets are never negative, so p is the lowest corner of its triangle's box, which spans at
    // most about 3 per axis.
    auto near = [&](const D3DXVECTOR3& p) {
        return p + D3DXVECTOR3(size(random), size(random), size(random));
    };

    for (int mesh = 0; mesh < 12; ++mesh) {
        SCOPED_TRACE(mesh);
        std::vector<TriangleCorners> triangles;
        const int count = mesh == 0 ? 0 : mesh == 1 ? 1 : 50 * mesh;
        for (int i = 0; i < count; ++i) {
            const D3DXVECTOR3 p = point();
            triangles.push_back({{p, near(p), near(p)}});
        }
        if (mesh % 4 == 3) {
            // Repeated, flat, huge and broken triangles.
            triangles.push_back(triangles.front());
            triangles.push_back({{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}});
            triangles.push_back({{{-inf, 0, 0}, {inf, 0, 0}, {0, 0, 1}}});
            triangles.push_back({{{nan, 2, 2}, {3, nan, 2}, {2, 2, 3}}});
            triangles.push_back({{{nan, nan, nan}, {nan, nan, nan}, {nan, nan, nan}}});
            triangles.push_back({{{5, 5, 5}, {nan, 6, 5}, {inf, 5, 6}}});
        }
        const CollisionMeshTree tree(triangles);
        // Broken and repeated triangles count too, since the scan numbers them like the rest.
        ASSERT_EQ(tree.TriangleCount(), static_cast<int>(triangles.size()));

        for (int query = 0; query < 100; ++query) {
            D3DXVECTOR3 low = point(), high = low + D3DXVECTOR3(1, 1, 1) * (20 * unit(random));
            // For an ordinary triangle this point is the lowest corner of its box, so only the
            // touching rule finds it.
            if (query == 0) low = high = triangles.empty() ? low : triangles.back().corner[0];
            if (query == 1) low = {-inf, -inf, -inf}, high = {inf, inf, inf};
            // The NaN removes the lower y limit, while high.y, computed earlier, still applies.
            if (query == 2) low.y = nan;
            // With low 10 and high 4 on each axis, a triangle box from 3 to 11 would still be
            // found.
            if (query == 3) std::swap(low, high); // an empty box
            std::vector<int> found{-7};           // what was there stays
            tree.Query(low, high, &found);
            std::vector<int> expected{-7};
            const std::vector<int> scanned = Scan(triangles, low, high);
            expected.insert(expected.end(), scanned.begin(), scanned.end());
            ASSERT_EQ(found, expected) << "query " << query;
        }
    }
}

} // namespace
