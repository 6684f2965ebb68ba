#include "MeshTreeCache.h"

#include "Ixo_DX8_ObjectDataChannel.h"

#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

using orv::collision::CollisionMeshTree;
using orv::collision::TriangleCorners;

namespace {

// Bit for bit, so that a box holding a value that is not a number still
// compares equal to itself.
bool SameVector(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The mesh's whole triangles, as the collision step reads them: three 16-bit
// indices each, a trailing one or two indices left out, and a triangle that
// names a vertex beyond the vertex count left out.
std::vector<TriangleCorners> ReadTriangles(Ixo_DX8_ObjectDataChannel* mesh, int vertexCount,
                                           int indexCount) {
    std::vector<TriangleCorners> triangles;
    if (indexCount > 0) triangles.reserve(static_cast<std::size_t>(indexCount) / 3);
    for (int k = 0; k + 2 < indexCount; k += 3) {
        unsigned short index[3];
        for (int m = 0; m < 3; ++m)
            index[m] = mesh->GetIndexes(static_cast<unsigned long>(k + m));
        if (index[0] >= vertexCount || index[1] >= vertexCount || index[2] >= vertexCount) continue;
        TriangleCorners t;
        for (int m = 0; m < 3; ++m)
            t.corner[m] = mesh->GetVertexPosition(index[m]);
        triangles.push_back(t);
    }
    return triangles;
}

} // namespace

void MeshTreeCache::BeginPass() {
    if (entries_.size() > seen_) {
        for (auto it = entries_.begin(); it != entries_.end();)
            it = it->second.pass == pass_ ? std::next(it) : entries_.erase(it);
    }
    ++pass_;
    seen_ = 0;
}

void MeshTreeCache::Seen(Ixo_DX8_ObjectDataChannel* mesh) {
    auto it = entries_.find(mesh);
    if (it == entries_.end()) return;
    if (it->second.pass != pass_) {
        it->second.pass = pass_;
        ++seen_;
    }
}

const CollisionMeshTree& MeshTreeCache::TreeOf(Ixo_DX8_ObjectDataChannel* mesh,
                                               const D3DXVECTOR3& boxMin,
                                               const D3DXVECTOR3& boxMax) {
    const unsigned long stamp = mesh->GetTimeStamp();
    const int vertexCount = mesh->GetVertexCount();
    const int indexCount = mesh->GetIndexCount();
    Entry& entry = entries_[mesh];
    if (entry.pass != pass_) {
        entry.pass = pass_;
        ++seen_;
    }
    if (entry.tree && entry.stamp == stamp && entry.vertexCount == vertexCount &&
        entry.indexCount == indexCount && SameVector(entry.boxMin, boxMin) &&
        SameVector(entry.boxMax, boxMax))
        return *entry.tree;
    entry.tree = std::make_unique<CollisionMeshTree>(ReadTriangles(mesh, vertexCount, indexCount));
    entry.stamp = stamp;
    entry.vertexCount = vertexCount;
    entry.indexCount = indexCount;
    entry.boxMin = boxMin;
    entry.boxMax = boxMax;
    ++builds_;
    return *entry.tree;
}
