#include "CollisionMeshTree.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orv::collision {

namespace {

constexpr int kLeafSize = 4;

// The same test the scan of every triangle makes: disjoint only when some
// axis separates the boxes, so touching boxes (and comparisons with a value
// that is not a number) count as meeting.
inline bool Meets(const D3DXVECTOR3& lowA, const D3DXVECTOR3& highA, const D3DXVECTOR3& lowB,
                  const D3DXVECTOR3& highB) {
    return !(highA.x < lowB.x || lowA.x > highB.x || highA.y < lowB.y || lowA.y > highB.y ||
             highA.z < lowB.z || lowA.z > highB.z);
}

bool HasNaN(const D3DXVECTOR3& v) {
    return std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z);
}

float Component(const D3DXVECTOR3& v, int axis) {
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

// Where an item sorts along an axis when a node is split; any finite value
// will do for boxes reaching to infinity, it only shapes the tree.
float SplitKey(const D3DXVECTOR3& low, const D3DXVECTOR3& high, int axis) {
    const float key = 0.5f * Component(low, axis) + 0.5f * Component(high, axis);
    return std::isfinite(key) ? key : 0.0f;
}

} // namespace

CollisionMeshTree::CollisionMeshTree(std::vector<TriangleCorners> triangles)
    : triangles_(std::move(triangles)) {
    std::vector<Item> placed;
    placed.reserve(triangles_.size());
    for (int i = 0; i < static_cast<int>(triangles_.size()); ++i) {
        // Exactly as the scan forms the triangle's box.
        const TriangleCorners& t = triangles_[i];
        Item item{{t.corner[0], t.corner[0]}, i};
        for (int m = 1; m < 3; ++m) {
            D3DXVec3Minimize(&item.box.low, &item.box.low, &t.corner[m]);
            D3DXVec3Maximize(&item.box.high, &item.box.high, &t.corner[m]);
        }
        if (HasNaN(item.box.low) || HasNaN(item.box.high))
            unplaced_.push_back(item);
        else
            placed.push_back(item);
    }
    if (placed.empty()) return;
    nodes_.reserve(2 * placed.size() / kLeafSize + 1);
    Build(placed, 0, static_cast<int>(placed.size()));
    items_ = std::move(placed);
}

int CollisionMeshTree::Build(std::vector<Item>& items, int begin, int end) {
    const int index = static_cast<int>(nodes_.size());
    nodes_.emplace_back();
    Box box = items[begin].box;
    D3DXVECTOR3 keyLow(INFINITY, INFINITY, INFINITY), keyHigh(-INFINITY, -INFINITY, -INFINITY);
    for (int i = begin; i < end; ++i) {
        D3DXVec3Minimize(&box.low, &box.low, &items[i].box.low);
        D3DXVec3Maximize(&box.high, &box.high, &items[i].box.high);
        for (int axis = 0; axis < 3; ++axis) {
            const float key = SplitKey(items[i].box.low, items[i].box.high, axis);
            float& lowest = axis == 0 ? keyLow.x : axis == 1 ? keyLow.y : keyLow.z;
            float& highest = axis == 0 ? keyHigh.x : axis == 1 ? keyHigh.y : keyHigh.z;
            lowest = std::min(lowest, key);
            highest = std::max(highest, key);
        }
    }
    nodes_[index].box = box;
    if (end - begin <= kLeafSize) {
        nodes_[index].start = begin;
        nodes_[index].count = end - begin;
        return index;
    }
    // Halve at the median along the axis where the items spread most.
    const D3DXVECTOR3 spread = keyHigh - keyLow;
    const int axis = spread.x >= spread.y && spread.x >= spread.z ? 0
                     : spread.y >= spread.z                       ? 1
                                                                  : 2;
    const int middle = begin + (end - begin) / 2;
    std::nth_element(items.begin() + begin, items.begin() + middle, items.begin() + end,
                     [axis](const Item& a, const Item& b) {
                         return SplitKey(a.box.low, a.box.high, axis) <
                                SplitKey(b.box.low, b.box.high, axis);
                     });
    Build(items, begin, middle);
    const int second = Build(items, middle, end);
    nodes_[index].start = second;
    nodes_[index].count = 0;
    return index;
}

void CollisionMeshTree::Query(const D3DXVECTOR3& low, const D3DXVECTOR3& high,
                              std::vector<int>* found) const {
    const std::size_t first = found->size();
    if (!nodes_.empty()) {
        // Median halving keeps the depth near log2 of the leaf count.
        int stack[64];
        int depth = 0;
        stack[depth++] = 0;
        while (depth > 0) {
            const Node& node = nodes_[stack[--depth]];
            if (!Meets(node.box.low, node.box.high, low, high)) continue;
            if (node.count > 0) {
                for (int i = node.start; i < node.start + node.count; ++i) {
                    const Item& item = items_[i];
                    if (Meets(item.box.low, item.box.high, low, high))
                        found->push_back(item.number);
                }
                continue;
            }
            const int self = static_cast<int>(&node - nodes_.data());
            stack[depth++] = node.start;
            stack[depth++] = self + 1;
        }
    }
    for (const Item& item : unplaced_)
        if (Meets(item.box.low, item.box.high, low, high)) found->push_back(item.number);
    std::sort(found->begin() + static_cast<std::ptrdiff_t>(first), found->end());
}

} // namespace orv::collision
