#pragma once
// The collision trees of the meshes a collision response channel meets, one
// per mesh, built on first use and rebuilt only when the mesh's data changes:
// its time stamp moves (as it does when the mesh rebuilds its buffers), or its
// vertex count, index count or bounding box differ from when the tree was
// built. A mesh edited in place without any of these changing keeps its old
// tree until its time stamp is moved (SetTimeStamp).
#include "CollisionMeshTree.h"

#include <memory>
#include <unordered_map>

class Ixo_DX8_ObjectDataChannel;

class MeshTreeCache {
public:
    // Starts a gathering pass; meshes not seen in it are forgotten at the next.
    void BeginPass();
    // Marks the mesh as still linked.
    void Seen(Ixo_DX8_ObjectDataChannel* mesh);
    // The mesh's tree, brought up to date; boxMin and boxMax are the mesh's
    // bounding box, which the caller has already asked for.
    const orv::collision::CollisionMeshTree&
    TreeOf(Ixo_DX8_ObjectDataChannel* mesh, const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax);
    int BuildCount() const { return builds_; }

private:
    struct Entry {
        unsigned long stamp = 0;
        int vertexCount = 0;
        int indexCount = 0;
        D3DXVECTOR3 boxMin{0, 0, 0}, boxMax{0, 0, 0};
        unsigned pass = 0;
        std::unique_ptr<orv::collision::CollisionMeshTree> tree;
    };
    // Keys only: a mesh is never reached through its entry, so an entry of a
    // mesh that is gone is harmless until it is dropped.
    std::unordered_map<const Ixo_DX8_ObjectDataChannel*, Entry> entries_;
    unsigned pass_ = 0;
    std::size_t seen_ = 0;
    int builds_ = 0;
};
