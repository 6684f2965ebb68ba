// A sphere walking through the same scenes with the same moves, one collision
// step per move, through the collision response channel (the real modules:
// meshes in object parts of an object, one frame per move) and through Bullet
// (a sphere swept through a collision world of the same triangles, each mesh a
// btBvhTriangleMeshShape, sliding along what it hits the way the channel
// slides: stop at the hit, then the whole movement's part along the surface,
// for at most as many sweeps as the channel makes iterations).
//
// Scenes: a terrain and a closed room with pillars, each at about 10,000,
// 30,000 and 100,000 triangles of one unit. The walk loops around the middle
// of the scene while pressing down; in the room it runs into pillars (and in
// the smallest room into the walls) and slides around them. Before timing, each side walks the
// whole list once (which also warms it up) and counts the moves that end inside geometry: the
// centre on the solid side (under the terrain, outside the room, in a pillar)
// or the sphere cutting into a triangle by more than 1% of its radius.
//
// Prints, per scene, CPU microseconds per move for each side, the ratio, and
// the moves that ended inside geometry.
#include "BaseTypes.h"
#include "BenchInstallation.h"
#include "CollisionMeshTree.h"
#include "CpuTimeReporter.h"
#include "EngineInterface.h"
#include "EngineInterfaceExt.h"
#include "Ixo_DX8_CollisionResponce.h"
#include "Ixo_DX8_ObjectChannel.h"
#include "Ixo_DX8_ObjectDataChannel.h"
#include "Ixo_VectorChannel.h"
#include "Kry_ChannelGroup.h"

#include <BulletCollision/CollisionDispatch/btCollisionWorld.h>
#include <benchmark/benchmark.h>
#include <btBulletCollisionCommon.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using orv::collision::CollisionMeshTree;
using orv::collision::TriangleCorners;

namespace {

constexpr float kRadius = 0.5f;
constexpr int kMoves = 3000;
constexpr int kIterations = Ixo_DX8_CollisionResponce::kMaxSlideIterations;

// ---- scenes ---------------------------------------------------------------------------------

struct Mesh {
    std::vector<D3DXVECTOR3> positions;
    std::vector<unsigned short> indices;
};

struct Scene {
    std::vector<Mesh> meshes;
    D3DXVECTOR3 start;
    std::function<bool(const D3DXVECTOR3&)> solid; // the centre is in the solid
    int triangles = 0;
};

// Grids of unit-sized squares, two triangles each, in meshes of at most
// 65,536 vertices (16-bit indices).
class SceneBuilder {
public:
    // A rectangle from origin spanned by a and b, cut into na x nb squares;
    // its triangles face along a x b.
    void Grid(const D3DXVECTOR3& origin, const D3DXVECTOR3& a, int na, const D3DXVECTOR3& b, int nb,
              const std::function<float(float, float)>& lift = {}) {
        const int vertices = (na + 1) * (nb + 1);
        if (meshes.empty() || meshes.back().positions.size() + vertices > 65536)
            meshes.emplace_back();
        Mesh& mesh = meshes.back();
        const auto first = static_cast<unsigned>(mesh.positions.size());
        for (int i = 0; i <= na; ++i) {
            for (int j = 0; j <= nb; ++j) {
                D3DXVECTOR3 p = origin + a * (float(i) / na) + b * (float(j) / nb);
                if (lift) p.y += lift(p.x, p.z);
                mesh.positions.push_back(p);
            }
        }
        auto at = [&](int i, int j) {
            return static_cast<unsigned short>(first + i * (nb + 1) + j);
        };
        for (int i = 0; i < na; ++i) {
            for (int j = 0; j < nb; ++j) {
                for (unsigned short index : {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j),
                                             at(i + 1, j + 1), at(i, j + 1)})
                    mesh.indices.push_back(index);
                triangles += 2;
            }
        }
    }
    std::vector<Mesh> meshes;
    int triangles = 0;
};

float TerrainLift(float x, float z) {
    return 0.5f * std::sin(0.3f * x) * std::cos(0.2f * z);
}

Scene Terrain(int wanted) {
    const int cells = static_cast<int>(std::lround(std::sqrt(wanted / 2.0)));
    SceneBuilder builder;
    // a x b = z x x = +y: facing up.
    builder.Grid({0, 0, 0}, {0, 0, float(cells)}, cells, {float(cells), 0, 0}, cells, TerrainLift);
    Scene scene;
    scene.meshes = std::move(builder.meshes);
    scene.triangles = builder.triangles;
    // The walk's loops reach 16 either way around a point 16 beyond the start.
    scene.start = D3DXVECTOR3(cells / 2.0f + 0.3f, 2, cells / 2.0f - 16 + 0.3f);
    scene.solid = [cells](const D3DXVECTOR3& p) {
        if (p.x < 0 || p.z < 0 || p.x > cells || p.z > cells) return true; // fell off
        const int i = std::min(static_cast<int>(p.x), cells - 1);
        const int j = std::min(static_cast<int>(p.z), cells - 1);
        const float fx = p.x - i, fz = p.z - j;
        auto h = [](int x, int z) { return TerrainLift(float(x), float(z)); };
        // The cells are cut from (i, j) to (i + 1, j + 1).
        const float ground =
            fx >= fz
                ? h(i, j) + fx * (h(i + 1, j) - h(i, j)) + fz * (h(i + 1, j + 1) - h(i + 1, j))
                : h(i, j) + fz * (h(i, j + 1) - h(i, j)) + fx * (h(i + 1, j + 1) - h(i, j + 1));
        return p.y < ground;
    };
    return scene;
}

// A room of side s and height 3: floor, ceiling and walls facing in, and a
// pillar of 1 x 1 every 4 units, facing out.
Scene Room(int wanted) {
    constexpr float kHeight = 3;
    // About 5.5 s^2 + 24 s triangles.
    int s = 8;
    while (5.5 * (s + 4) * (s + 4) + 24 * (s + 4) <= wanted)
        s += 4;
    const float side = float(s);
    SceneBuilder builder;
    const D3DXVECTOR3 x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
    builder.Grid({0, 0, 0}, z * side, s, x * side, s);       // floor, up
    builder.Grid({0, kHeight, 0}, x * side, s, z * side, s); // ceiling, down
    builder.Grid({0, 0, 0}, y * kHeight, 3, z * side, s);    // x = 0, facing +x
    builder.Grid({side, 0, 0}, z * side, s, y * kHeight, 3); // x = s, facing -x
    builder.Grid({0, 0, 0}, x * side, s, y * kHeight, 3);    // z = 0, facing +z
    builder.Grid({0, 0, side}, y * kHeight, 3, x * side, s); // z = s, facing -z
    std::vector<std::pair<float, float>> pillars;
    for (int i = 2; i + 1 < s; i += 4) {
        for (int j = 2; j + 1 < s; j += 4) {
            const D3DXVECTOR3 o(float(i), 0, float(j));
            builder.Grid(o, y * kHeight, 3, x, 1);     // z = j, facing -z
            builder.Grid(o + z, x, 1, y * kHeight, 3); // z = j + 1, facing +z
            builder.Grid(o, z, 1, y * kHeight, 3);     // x = i, facing -x
            builder.Grid(o + x, y * kHeight, 3, z, 1); // x = i + 1, facing +x
            pillars.emplace_back(float(i), float(j));
        }
    }
    Scene scene;
    scene.meshes = std::move(builder.meshes);
    scene.triangles = builder.triangles;
    // Between pillars; the walk's loops reach 16 either way around a point 16
    // beyond the start.
    scene.start = D3DXVECTOR3(float(s / 8 * 4) + 0.5f, 1.0f, float((s / 2 - 16) / 4 * 4) + 0.5f);
    scene.solid = [side, pillars](const D3DXVECTOR3& p) {
        if (p.x < 0 || p.z < 0 || p.y < 0 || p.x > side || p.z > side || p.y > kHeight) return true;
        for (const auto& [px, pz] : pillars)
            if (p.x > px && p.x < px + 1 && p.z > pz && p.z < pz + 1) return true;
        return false;
    };
    return scene;
}

// The walk: circling at 0.1 a move (a circle of radius 8, with a wobble)
// around a centre that itself circles at 0.016 a move (radius 8), so that the
// walk does not retrace its path; pressed down by 0.1 a move.
std::vector<D3DXVECTOR3> Moves() {
    std::vector<D3DXVECTOR3> moves;
    for (int i = 0; i < kMoves; ++i) {
        const float angle = 0.0125f * i + 0.4f * std::sin(0.05f * i), drift = 0.002f * i;
        moves.emplace_back(0.1f * std::cos(angle) + 0.016f * std::cos(drift), -0.1f,
                           0.1f * std::sin(angle) + 0.016f * std::sin(drift));
    }
    return moves;
}

// Whether a sphere at centre is inside the scene's geometry.
class InsideCheck {
public:
    explicit InsideCheck(const Scene& scene) : solid_(scene.solid) {
        std::vector<TriangleCorners> triangles;
        for (const Mesh& mesh : scene.meshes)
            for (std::size_t k = 0; k + 2 < mesh.indices.size(); k += 3)
                triangles.push_back(
                    {{mesh.positions[mesh.indices[k]], mesh.positions[mesh.indices[k + 1]],
                      mesh.positions[mesh.indices[k + 2]]}});
        tree_ = CollisionMeshTree(std::move(triangles));
    }
    bool operator()(const D3DXVECTOR3& centre) const {
        if (solid_(centre)) return true;
        const D3DXVECTOR3 reach(kRadius, kRadius, kRadius);
        std::vector<int> found;
        tree_.Query(centre - reach, centre + reach, &found);
        for (int n : found) {
            const D3DXVECTOR3* c = tree_.Triangle(n).corner;
            if (Distance(centre, c[0], c[1], c[2]) < 0.99f * kRadius) return true;
        }
        return false;
    }

private:
    // The distance from p to triangle abc.
    static float Distance(const D3DXVECTOR3& p, const D3DXVECTOR3& a, const D3DXVECTOR3& b,
                          const D3DXVECTOR3& c) {
        const D3DXVECTOR3 ab = b - a, ac = c - a, ap = p - a;
        D3DXVECTOR3 q;
        const float d1 = D3DXVec3Dot(&ab, &ap), d2 = D3DXVec3Dot(&ac, &ap);
        const D3DXVECTOR3 bp = p - b, cp = p - c;
        const float d3 = D3DXVec3Dot(&ab, &bp), d4 = D3DXVec3Dot(&ac, &bp);
        const float d5 = D3DXVec3Dot(&ab, &cp), d6 = D3DXVec3Dot(&ac, &cp);
        const float va = d3 * d6 - d5 * d4, vb = d5 * d2 - d1 * d6, vc = d1 * d4 - d3 * d2;
        if (d1 <= 0 && d2 <= 0)
            q = a;
        else if (d3 >= 0 && d4 <= d3)
            q = b;
        else if (d6 >= 0 && d5 <= d6)
            q = c;
        else if (vc <= 0 && d1 >= 0 && d3 <= 0)
            q = a + ab * (d1 / (d1 - d3));
        else if (vb <= 0 && d2 >= 0 && d6 <= 0)
            q = a + ac * (d2 / (d2 - d6));
        else if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0)
            q = b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
        else
            q = a + ab * (vb / (va + vb + vc)) + ac * (vc / (va + vb + vc));
        const D3DXVECTOR3 offset = p - q;
        return D3DXVec3Length(&offset);
    }
    std::function<bool(const D3DXVECTOR3&)> solid_;
    CollisionMeshTree tree_;
};

// ---- the two sides --------------------------------------------------------------------------

class Walker {
public:
    virtual ~Walker() = default;
    virtual void Place(const D3DXVECTOR3& position) = 0;
    virtual D3DXVECTOR3 Move(const D3DXVECTOR3& movement) = 0;
};

BenchInstallation& Installation() {
    static BenchInstallation installation;
    return installation;
}

// The collision response channel with its default children, colliding with
// one object whose parts hold the scene's meshes.
class ChannelWalker : public Walker {
public:
    explicit ChannelWalker(const Scene& scene) {
        EngineInterface& engine = Installation().engine;
        Kry_ChannelGroup* group = engine.CreateNewGroup("Collision", false, 0);
        auto create = [&](const GUID& type) {
            Kry_Channel* channel = engine.InitChannelFromType(type, group, true);
            if (!channel) {
                std::fprintf(stderr, "collision bench: a module is missing\n");
                std::abort();
            }
            return channel;
        };
        Kry_Channel* object = create(kObjectChannelGuid);
        for (const Mesh& source : scene.meshes) {
            auto* mesh = static_cast<Ixo_DX8_ObjectDataChannel*>(create(kObjectDataChannelGuid));
            mesh->SetVertexCount(static_cast<int>(source.positions.size()));
            for (int i = 0; i < static_cast<int>(source.positions.size()); ++i)
                mesh->SetVertexPosition(source.positions[i], i);
            mesh->SetIndexCount(static_cast<int>(source.indices.size()));
            for (int i = 0; i < static_cast<int>(source.indices.size()); ++i)
                mesh->SetIndex(source.indices[i], i);
            mesh->SetPolygonType(4);
            mesh->CalculateBoundingBox();
            Kry_Channel* part = create(kObjectPartChannelGuid);
            part->SetChild(mesh, -1, 0);
            object->SetChild(part, -1, 1);
        }
        responder_ = static_cast<Ixo_DX8_CollisionResponce*>(create(kCollisionResponseChannelGuid));
        responder_->SetChild(object, -1, Ixo_DX8_CollisionResponce::kObjectsLink);
        movement_ = static_cast<Ixo_VectorChannel*>(
            responder_->GetChild(Ixo_DX8_CollisionResponce::kMovementLink));
        position_ = static_cast<Ixo_VectorChannel*>(
            responder_->GetChild(Ixo_DX8_CollisionResponce::kPositionLink));
        static_cast<Ixo_VectorChannel*>(
            responder_->GetChild(Ixo_DX8_CollisionResponce::kRadiusLink))
            ->SetVector(D3DXVECTOR3(kRadius, kRadius, kRadius));
    }
    void Place(const D3DXVECTOR3& position) override {
        // Taken over as it is on the next frame.
        position_->SetVector(position);
        Installation().ext->IncreaseTreeCount();
        responder_->GetVector();
    }
    D3DXVECTOR3 Move(const D3DXVECTOR3& movement) override {
        movement_->SetVector(movement);
        Installation().ext->IncreaseTreeCount();
        return responder_->GetVector();
    }

private:
    Ixo_DX8_CollisionResponce* responder_ = nullptr;
    Ixo_VectorChannel* movement_ = nullptr;
    Ixo_VectorChannel* position_ = nullptr;
};

class BulletWalker : public Walker {
public:
    explicit BulletWalker(const Scene& scene) : scene_(scene) {
        for (const Mesh& source : scene_.meshes) {
            btIndexedMesh mesh;
            mesh.m_numTriangles = static_cast<int>(source.indices.size() / 3);
            mesh.m_triangleIndexBase =
                reinterpret_cast<const unsigned char*>(source.indices.data());
            mesh.m_triangleIndexStride = 3 * sizeof(unsigned short);
            mesh.m_numVertices = static_cast<int>(source.positions.size());
            mesh.m_vertexBase = reinterpret_cast<const unsigned char*>(source.positions.data());
            mesh.m_vertexStride = sizeof(D3DXVECTOR3);
            mesh.m_indexType = PHY_SHORT;
            mesh.m_vertexType = PHY_FLOAT;
            auto array = std::make_unique<btTriangleIndexVertexArray>();
            array->addIndexedMesh(mesh, PHY_SHORT);
            auto shape = std::make_unique<btBvhTriangleMeshShape>(array.get(), true);
            auto object = std::make_unique<btCollisionObject>();
            object->setCollisionShape(shape.get());
            world_.addCollisionObject(object.get());
            arrays_.push_back(std::move(array));
            shapes_.push_back(std::move(shape));
            objects_.push_back(std::move(object));
        }
        world_.updateAabbs();
    }
    ~BulletWalker() override {
        for (auto& object : objects_)
            world_.removeCollisionObject(object.get());
    }
    void Place(const D3DXVECTOR3& position) override {
        position_ = btVector3(position.x, position.y, position.z);
    }
    D3DXVECTOR3 Move(const D3DXVECTOR3& movement) override {
        btVector3 want(movement.x, movement.y, movement.z);
        btTransform from, to;
        from.setIdentity();
        to.setIdentity();
        // The surfaces hit in this move. A slide along the latest that
        // presses into an earlier one follows the crease of the two, and a
        // third that stops that too ends the move (as a crease slide does in
        // the channel, whose slides also keep the whole movement's part).
        btVector3 planes[3];
        int planeCount = 0;
        for (int iteration = 0; iteration < kIterations; ++iteration) {
            if (want.length() <= 0.00001f * kRadius) break;
            const btVector3 target = position_ + want;
            from.setOrigin(position_);
            to.setOrigin(target);
            btCollisionWorld::ClosestConvexResultCallback hit(position_, target);
            world_.convexSweepTest(&sphere_, from, to, hit);
            if (!hit.hasHit()) {
                position_ = target;
                break;
            }
            btVector3 normal = hit.m_hitNormalWorld.normalized();
            if (normal.dot(want) > 0) normal = -normal;
            // To the hit, a hair off the surface so that the next sweep does
            // not start touching it.
            position_ += want * hit.m_closestHitFraction + normal * (0.001f * kRadius);
            if (planeCount == 3) break;
            planes[planeCount++] = normal;
            btVector3 slide = want - normal * want.dot(normal);
            for (int i = 0; i + 1 < planeCount; ++i) {
                if (slide.dot(planes[i]) >= 0) continue;
                btVector3 crease = planes[i].cross(normal);
                if (crease.length2() < 1e-12f) continue;
                crease.normalize();
                slide = crease * want.dot(crease);
            }
            want = slide;
        }
        return D3DXVECTOR3(position_.x(), position_.y(), position_.z());
    }

private:
    const Scene& scene_;
    btDefaultCollisionConfiguration configuration_;
    btCollisionDispatcher dispatcher_{&configuration_};
    btDbvtBroadphase broadphase_;
    btCollisionWorld world_{&dispatcher_, &broadphase_, &configuration_};
    btSphereShape sphere_{kRadius};
    std::vector<std::unique_ptr<btTriangleIndexVertexArray>> arrays_;
    std::vector<std::unique_ptr<btBvhTriangleMeshShape>> shapes_;
    std::vector<std::unique_ptr<btCollisionObject>> objects_;
    btVector3 position_{0, 0, 0};
};

// ---- running --------------------------------------------------------------------------------

struct Case {
    std::string scene;
    int wanted;
    bool channel;
};

struct Outcome {
    int triangles = 0;
    int inside = 0;
    // Moves whose level part the geometry turned or cut by more than a tenth.
    int deflected = 0;
};
std::map<std::string, Outcome> outcomes;

const Scene& SceneOf(const std::string& name, int wanted) {
    static std::map<std::pair<std::string, int>, Scene> scenes;
    auto key = std::make_pair(name, wanted);
    auto it = scenes.find(key);
    if (it == scenes.end())
        it = scenes.emplace(key, name == "terrain" ? Terrain(wanted) : Room(wanted)).first;
    return it->second;
}

void Walk(benchmark::State& state, const Case& c, const std::string& label) {
    const Scene& scene = SceneOf(c.scene, c.wanted);
    static const std::vector<D3DXVECTOR3> moves = Moves();
    // Set up and counted once, however often the library runs the case.
    static std::map<std::string, std::unique_ptr<Walker>> walkers;
    std::unique_ptr<Walker>& walker = walkers[label];
    if (!walker) {
        if (c.channel)
            walker = std::make_unique<ChannelWalker>(scene);
        else
            walker = std::make_unique<BulletWalker>(scene);
        // The whole walk once, counted (and warming up).
        const InsideCheck inside(scene);
        Outcome outcome{scene.triangles, 0};
        walker->Place(scene.start);
        D3DXVECTOR3 position = scene.start;
        for (const D3DXVECTOR3& move : moves) {
            const D3DXVECTOR3 end = walker->Move(move);
            outcome.inside += inside(end) ? 1 : 0;
            const float dx = end.x - position.x - move.x, dz = end.z - position.z - move.z;
            outcome.deflected += std::hypot(dx, dz) > 0.1f * std::hypot(move.x, move.z) ? 1 : 0;
            position = end;
        }
        outcomes[label] = outcome;
    }
    const Outcome& outcome = outcomes[label];

    walker->Place(scene.start);
    std::size_t next = 0;
    for (auto _ : state) {
        if (next == moves.size()) {
            state.PauseTiming();
            walker->Place(scene.start);
            next = 0;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(walker->Move(moves[next++]));
    }
    state.counters["triangles"] = scene.triangles;
    state.counters["inside"] = outcome.inside;
    state.counters["deflected"] = outcome.deflected;
}

std::string Label(const Case& c) {
    return c.scene + "/" + std::to_string(c.wanted) + "/" + (c.channel ? "channel" : "bullet");
}

} // namespace

int main(int argc, char** argv) {
    std::vector<Case> cases;
    for (const char* scene : {"terrain", "room"})
        for (int wanted : {10000, 30000, 100000})
            for (bool channel : {true, false})
                cases.push_back({scene, wanted, channel});
    for (const Case& c : cases) {
        const std::string label = Label(c);
        benchmark::RegisterBenchmark(("BM_Collision/" + label).c_str(),
                                     [c, label](benchmark::State& state) { Walk(state, c, label); })
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    CpuTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-8s %10s %12s %12s %8s %16s %16s\n", "scene", "triangles", "channel us",
                "bullet us", "ratio", "channel inside", "bullet inside");
    for (std::size_t i = 0; i + 1 < cases.size(); i += 2) {
        const std::string channel = Label(cases[i]), bullet = Label(cases[i + 1]);
        const auto ct = reporter.times.find("BM_Collision/" + channel);
        const auto bt = reporter.times.find("BM_Collision/" + bullet);
        if (ct == reporter.times.end() || bt == reporter.times.end()) continue;
        std::printf("%-8s %10d %12.2f %12.2f %7.1fx %11d/%d %11d/%d\n", cases[i].scene.c_str(),
                    outcomes[channel].triangles, ct->second / 1000, bt->second / 1000,
                    bt->second / ct->second, outcomes[channel].inside, kMoves,
                    outcomes[bullet].inside, kMoves);
    }
    benchmark::Shutdown();
    return 0;
}
