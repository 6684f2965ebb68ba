#pragma once
// A bounding volume hierarchy over the triangles of one collision mesh, in the
// mesh's own coordinates, so that a collision step finds the triangles whose
// box meets its query box without visiting the others. The corners are held
// contiguously, in the mesh's order; a query answers the triangles' numbers in
// that order, exactly the triangles a scan of every triangle's box would keep.
#include "D3DXMath.h"

#include <cstdint>
#include <vector>

namespace orv::collision {

struct TriangleCorners {
    D3DXVECTOR3 corner[3];
};

class CollisionMeshTree {
public:
    CollisionMeshTree() = default;
    // A triangle's number is its place in triangles.
    explicit CollisionMeshTree(std::vector<TriangleCorners> triangles);

    int TriangleCount() const { return static_cast<int>(triangles_.size()); }
    const TriangleCorners& Triangle(int number) const { return triangles_[number]; }

    // Appends to found, in ascending order, the numbers of the triangles whose
    // axis-aligned box meets the box from low to high (touching counts, and
    // so does a comparison with a value that is not a number).
    void Query(const D3DXVECTOR3& low, const D3DXVECTOR3& high, std::vector<int>* found) const;

private:
    struct Box {
        D3DXVECTOR3 low, high;
    };
    struct Item {
        Box box;
        int number;
    };
    // An inner node's first child follows it; its second is at `start`. A leaf
    // holds the items from `start` on, `count` of them.
    struct Node {
        Box box;
        std::int32_t start = 0;
        std::int32_t count = 0;
    };

    int Build(std::vector<Item>& items, int begin, int end);

    std::vector<TriangleCorners> triangles_;
    std::vector<Item> items_; // in leaf order
    std::vector<Node> nodes_;
    // Triangles whose box has a component that is not a number cannot be
    // placed in a box of boxes; every query tests them one by one.
    std::vector<Item> unplaced_;
};

} // namespace orv::collision
