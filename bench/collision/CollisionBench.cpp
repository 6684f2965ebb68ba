// An ellipsoid walking and falling over a bumpy terrain of 10,082 triangles,
// one collision step per iteration. "Gathered" first takes from the terrain's
// tree the triangles whose box meets the step's query box (the ellipsoid's
// reach for twice the movement, as the collision channel gathers them) and
// sweeps against those;
// "BruteForce" sweeps against every triangle. Both report steps per second
// (items_per_second) and how many triangles each step tested.
#include "CollisionGeometry.h"
#include "CollisionMeshTree.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <utility>
#include <vector>

using namespace orv::collision;

namespace {

constexpr int kCells = 71; // 71 x 71 quads, two triangles each
const D3DXVECTOR3 kRadii(0.5f, 1.0f, 0.5f);
const D3DXVECTOR3 kMovement(0.05f, -0.1f, 0.03f);

float Height(float x, float z) {
    return 0.5f * std::sin(0.3f * x) * std::cos(0.2f * z);
}

struct Terrain {
    std::vector<CollisionPolygon> triangles;
    CollisionMeshTree tree;
};

const Terrain& TheTerrain() {
    static const Terrain terrain = [] {
        Terrain t;
        auto at = [](int x, int z) {
            return D3DXVECTOR3(float(x), Height(float(x), float(z)), float(z));
        };
        std::vector<TriangleCorners> corners;
        for (int x = 0; x < kCells; ++x) {
            for (int z = 0; z < kCells; ++z) {
                // Clockwise seen from above: the triangles face up.
                corners.push_back({{at(x, z), at(x, z + 1), at(x + 1, z + 1)}});
                corners.push_back({{at(x, z), at(x + 1, z + 1), at(x + 1, z)}});
            }
        }
        for (const TriangleCorners& c : corners)
            t.triangles.emplace_back(c.corner[0], c.corner[1], c.corner[2]);
        t.tree = CollisionMeshTree(std::move(corners));
        return t;
    }();
    return terrain;
}

void Gather(const Terrain& terrain, const D3DXVECTOR3& position,
            std::vector<CollisionPolygon>* gathered) {
    gathered->clear();
    const float reach = 2.0f * D3DXVec3Length(&kMovement);
    const D3DXVECTOR3 extent = D3DXVECTOR3(reach, reach, reach) + kRadii;
    static std::vector<int> found;
    found.clear();
    terrain.tree.Query(position - extent, position + extent, &found);
    for (const int n : found) {
        const TriangleCorners& t = terrain.tree.Triangle(n);
        gathered->emplace_back(t.corner[0], t.corner[1], t.corner[2]);
    }
}

// Back to the start when the walk leaves the terrain.
D3DXVECTOR3 Wrap(const D3DXVECTOR3& position) {
    if (position.x > kCells - 2 || position.z > kCells - 2 || position.y < -5)
        return D3DXVECTOR3(2, 3, 2);
    return position;
}

void BM_CollideAndSlide(benchmark::State& state, bool gather) {
    const Terrain& terrain = TheTerrain();
    std::vector<CollisionPolygon> gathered;
    PolygonRefs ignored;
    D3DXVECTOR3 position(2, 3, 2);
    std::size_t tested = 0;
    for (auto _ : state) {
        const std::vector<CollisionPolygon>* polygons = &terrain.triangles;
        if (gather) {
            Gather(terrain, position, &gathered);
            polygons = &gathered;
        }
        tested += polygons->size();
        const SlideResult result =
            CollideAndSlide(position, kMovement, kRadii, *polygons, 30, ignored);
        position = Wrap(result.position);
        benchmark::DoNotOptimize(position);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["triangles_per_step"] =
        benchmark::Counter(double(tested) / double(state.iterations()));
    state.counters["end_y"] = position.y;
}

} // namespace

BENCHMARK_CAPTURE(BM_CollideAndSlide, Gathered, true);
BENCHMARK_CAPTURE(BM_CollideAndSlide, BruteForce, false);
BENCHMARK_MAIN();
