#pragma once
// The geometry behind the collision response channel: an ellipsoid moved along
// a vector through a set of triangles stops at the first contact and slides
// along what it touched, for a bounded number of iterations. The work happens
// in ellipsoid space, where every position is divided by the ellipsoid's radii
// so that the ellipsoid becomes the unit sphere.
#include "D3DXMath.h"

#include <vector>

namespace orv::collision {

// Tolerances of the contact search, in ellipsoid-space units.
inline constexpr float kTouchLimit = 0.99999f;   // closer than this overlaps the sphere
inline constexpr float kMinMovement = 0.00001f;  // shorter movements do not move
inline constexpr float kSameDistance = 0.00001f; // contacts this close count as simultaneous
inline constexpr float kSameNormal = 0.99999f;   // normals this parallel count as one
inline constexpr float kFaceEdgeTolerance = 0.00001f;
// A path that would cut into the sphere less deeply than this only grazes an
// edge or corner and is not stopped by it.
inline constexpr float kGrazing = 0.00001f;
// Contact normals closer than about 2.5 degrees make no crease to slide along.
inline constexpr float kCreaseParallel = 0.999f;
inline constexpr float kFaceBehindLimit = -0.00002f;
// Radii are raised to this before dividing by them, so that a zero, negative
// or non-finite radius still gives a finite ellipsoid space.
inline constexpr float kMinRadius = 0.001f;

// Both a ray (an origin and a vector) and a plane (a point on it and its
// normal). The unit vector, length and plane constant are derived on first use
// and kept until the origin or vector changes, because the contact search asks
// for them many times on the same planes.
class RayPlane {
public:
    RayPlane() = default;
    RayPlane(const D3DXVECTOR3& origin, const D3DXVECTOR3& vector)
        : origin(origin), vector(vector) {}

    void SetOrigin(const D3DXVECTOR3& value) {
        origin = value;
        unitValid = lengthValid = constantValid = false;
    }
    void SetVector(const D3DXVECTOR3& value) {
        vector = value;
        unitValid = lengthValid = constantValid = false;
    }
    const D3DXVECTOR3& Origin() const { return origin; }
    const D3DXVECTOR3& Vector() const { return vector; }

    // The zero vector's unit vector is the zero vector.
    const D3DXVECTOR3& UnitVector() const;
    float Length() const;
    // d = -(origin . unit normal)
    float PlaneConstant() const;

    // Positive on the side the normal points to.
    float SignedDistance(const D3DXVECTOR3& point) const;
    D3DXVECTOR3 ClosestPoint(const D3DXVECTOR3& point) const;
    // The distance along the ray's unit vector at which it meets this plane,
    // negative when the plane lies behind the ray's origin; 0 when parallel.
    float IntersectRay(const RayPlane& ray) const;
    D3DXVECTOR3 PointAt(float distance) const { return origin + UnitVector() * distance; }
    D3DXVECTOR3 EndPoint() const { return origin + vector; }

private:
    D3DXVECTOR3 origin{0, 0, 0};
    D3DXVECTOR3 vector{0, 0, 0};
    mutable D3DXVECTOR3 unit{0, 0, 0};
    mutable float length = 0;
    mutable float constant = 0;
    mutable bool unitValid = false;
    mutable bool lengthValid = false;
    mutable bool constantValid = false;
};

// A triangle and its plane: origin the first vertex, normal
// (T1 - T0) x (T2 - T1), so the front side is the one from which the corners
// run clockwise, as a left-handed renderer culls.
class CollisionPolygon {
public:
    CollisionPolygon() = default;
    CollisionPolygon(const D3DXVECTOR3& t0, const D3DXVECTOR3& t1, const D3DXVECTOR3& t2);

    const D3DXVECTOR3& Vertex(int i) const { return vertices[i]; }
    static constexpr int VertexCount() { return 3; }
    const RayPlane& Plane() const { return plane; }
    D3DXVECTOR3 Centroid() const { return (vertices[0] + vertices[1] + vertices[2]) / 3.0f; }
    // A triangle without area (or with a corner that is not a finite number)
    // has no direction to be touched from; the contact search passes it over.
    bool IsDegenerate() const;

private:
    D3DXVECTOR3 vertices[3]{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    RayPlane plane;
    // Worked out when first asked (-1 until then): the channel gathers its
    // polygons in world space, and only their copies in ellipsoid space are
    // ever asked.
    mutable signed char degenerate = -1;
};

struct CollisionContact {
    enum Kind : int { kFace = 1, kEdge = 2, kVertex = 3, kEmbedded = 4 };

    const CollisionPolygon* polygon = nullptr; // in the working list of one run
    // Origin the contact's reference point, vector the contact normal, which
    // points towards the sphere.
    RayPlane plane;
    // How far the centre travels along the unit movement direction to reach
    // the contact; for an embedded contact the penetration (0 or negative).
    float distance = 0;
    int kind = kFace;
};

using PolygonRefs = std::vector<const CollisionPolygon*>;

// Whether point lies outside the polygon, seen along its normal: some edge has
// the point on its outer side and another on its inner side, beyond tolerance.
bool IsOutsidePolygon(const CollisionPolygon& polygon, const D3DXVECTOR3& point, float tolerance);

// The point of the polygon's outline nearest to point.
D3DXVECTOR3 NearestBoundaryPoint(const CollisionPolygon& polygon, const D3DXVECTOR3& point);

// Whether the unit sphere around centre overlaps the polygon; touched is the
// polygon's point nearest the centre.
bool SphereTouchesPolygon(const CollisionPolygon& polygon, const D3DXVECTOR3& centre,
                          D3DXVECTOR3* touched);

// The nearest contacts of the unit sphere moving along ray (origin the centre)
// with the polygons that are not ignored: all at the smallest distance (within
// kSameDistance), with pairwise different normals. Embedded contacts are always
// among the candidates.
void FindContacts(const std::vector<CollisionPolygon>& polygons, const RayPlane& ray,
                  const PolygonRefs& ignored, std::vector<CollisionContact>* contacts);

struct SlideResult {
    D3DXVECTOR3 position{0, 0, 0};
    D3DXVECTOR3 velocity{0, 0, 0}; // the last movement step, in world units
    bool hit = false;
};

// Moves an ellipsoid with the given radii from start by movement through the
// world-space polygons, stopping at contacts and sliding along them for at
// most maxIterations steps. ignored is the caller's scratch list of polygons
// the next iteration must not test; it is emptied first and on every step.
SlideResult CollideAndSlide(const D3DXVECTOR3& start, const D3DXVECTOR3& movement,
                            const D3DXVECTOR3& radii, const std::vector<CollisionPolygon>& polygons,
                            int maxIterations, PolygonRefs& ignored);

// The radii actually used for ellipsoid space (see kMinRadius).
D3DXVECTOR3 UsableRadii(const D3DXVECTOR3& radii);

} // namespace orv::collision
