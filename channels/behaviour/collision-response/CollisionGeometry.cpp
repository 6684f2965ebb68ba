#include "CollisionGeometry.h"

#include <cmath>

namespace orv::collision {

namespace {

float Dot(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Length(const D3DXVECTOR3& v) {
    return std::sqrt(Dot(v, v));
}
D3DXVECTOR3 Unit(const D3DXVECTOR3& v) {
    D3DXVECTOR3 out;
    D3DXVec3Normalize(&out, &v);
    return out;
}
D3DXVECTOR3 Multiply(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
    return {a.x * b.x, a.y * b.y, a.z * b.z};
}
D3DXVECTOR3 Divide(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
    return {a.x / b.x, a.y / b.y, a.z / b.z};
}

struct SegmentPoint {
    D3DXVECTOR3 point;
    bool strictlyInside;
};

SegmentPoint ClosestOnSegment(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& p) {
    const D3DXVECTOR3 ab = b - a;
    const float length = Length(ab);
    const D3DXVECTOR3 direction = Unit(ab);
    const float t = Dot(p - a, direction);
    if (t < 0) return {a, false};
    if (t > length) return {b, false};
    return {a + direction * t, true};
}

// The entry distance, along the unit direction of `vector`, of the ray from
// `origin` into the unit sphere around `centre`; false when it misses.
bool RayIntoUnitSphere(const D3DXVECTOR3& origin, const D3DXVECTOR3& vector,
                       const D3DXVECTOR3& centre, float* entry) {
    const D3DXVECTOR3 toCentre = centre - origin;
    const float along = Dot(toCentre, Unit(vector));
    const float a = 1.0f - (Dot(toCentre, toCentre) - along * along);
    if (a < 0) return false;
    *entry = along - std::sqrt(a);
    return true;
}

bool IsIgnored(const PolygonRefs& ignored, const CollisionPolygon* polygon) {
    for (const CollisionPolygon* p : ignored)
        if (p == polygon) return true;
    return false;
}

// The contact of the edge from u to v, or false. `nearest` is the boundary
// point of the polygon nearest to where the sphere's lowest point meets the
// polygon's plane.
bool EdgeContact(const CollisionPolygon& polygon, const D3DXVECTOR3& centre,
                 const D3DXVECTOR3& direction, const D3DXVECTOR3& nearest, const D3DXVECTOR3& u,
                 const D3DXVECTOR3& v, CollisionContact* contact) {
    const D3DXVECTOR3 edge = v - u;
    const D3DXVECTOR3 edgeUnit = Unit(edge);
    // Moving along the edge: no sweep across it.
    if (std::fabs(Dot(direction, edgeUnit)) > kTouchLimit) return false;

    // K: the centre's projection onto the plane that holds the edge and the
    // movement; the sphere reaches the edge's line only if K lies within it.
    const RayPlane sweepPlane(v, Cross(direction, edgeUnit));
    const float offset = sweepPlane.SignedDistance(centre);
    const D3DXVECTOR3 k = centre - sweepPlane.UnitVector() * offset;
    if (Length(k - centre) > kTouchLimit) return false;

    const SegmentPoint y = ClosestOnSegment(u, v, k);
    if (!y.strictlyInside) return false;

    float entry;
    const D3DXVECTOR3 towardsK = k - y.point;
    if (!RayIntoUnitSphere(y.point, towardsK, centre, &entry)) return false;
    const D3DXVECTOR3 h = y.point + Unit(towardsK) * entry;

    // The sphere point h, carried along the movement, must cross the edge
    // between its ends.
    const RayPlane acrossPlane(u, Unit(Cross(Cross(edge, direction), edge)));
    const RayPlane fromH(h, direction);
    const D3DXVECTOR3 h2 = fromH.PointAt(acrossPlane.IntersectRay(fromH));
    if (Dot(v - h2, u - h2) > 0) return false;

    const RayPlane contactPlane(nearest, centre - h);
    if (contactPlane.SignedDistance(polygon.Centroid()) > 0) return false;
    if (Dot(polygon.Plane().UnitVector(), contactPlane.UnitVector()) < 0) return false;

    const float distance = contactPlane.IntersectRay(fromH);
    if (distance < -1) return false;
    contact->plane = contactPlane;
    contact->distance = distance;
    contact->kind = CollisionContact::kEdge;
    return true;
}

bool VertexContact(const CollisionPolygon& polygon, const D3DXVECTOR3& centre,
                   const D3DXVECTOR3& movement, const D3DXVECTOR3& direction,
                   const BoundaryPoint& corner, CollisionContact* contact) {
    const D3DXVECTOR3& x = corner.point;
    float entry;
    if (!RayIntoUnitSphere(x, -direction, centre, &entry)) return false;
    // Moving away from the corner.
    if (Dot(movement, centre - x) > 0) return false;
    const D3DXVECTOR3 s = x - direction * entry; // the sphere point that meets the corner
    const RayPlane contactPlane(x, centre - s);
    if (Dot(centre - s, polygon.Plane().Vector()) < 0) return false;
    // The corner must be the polygon's foremost point towards the sphere.
    for (const D3DXVECTOR3* neighbour : {&corner.cornerBefore, &corner.cornerAfter}) {
        const RayPlane back(*neighbour, -contactPlane.UnitVector());
        if (contactPlane.IntersectRay(back) > 0) return false;
    }
    contact->plane = contactPlane;
    contact->distance = entry;
    contact->kind = CollisionContact::kVertex;
    return true;
}

void KeepNearest(const CollisionContact& contact, std::vector<CollisionContact>* contacts) {
    if (contacts->empty()) {
        contacts->push_back(contact);
        return;
    }
    const float first = contacts->front().distance;
    if (contact.distance < first - kSameDistance) {
        contacts->clear();
        contacts->push_back(contact);
        return;
    }
    if (contact.distance > first + kSameDistance) return;
    for (const CollisionContact& listed : *contacts)
        if (Dot(contact.plane.UnitVector(), listed.plane.UnitVector()) > kSameNormal) return;
    contacts->push_back(contact);
}

// Of the contacts not yet taken, the one whose normal faces the movement most
// directly; the first of equal ones.
int MostOpposing(const std::vector<CollisionContact>& contacts, const D3DXVECTOR3& direction,
                 int skip) {
    int chosen = -1;
    float smallest = 2.0f;
    for (int i = 0; i < static_cast<int>(contacts.size()); ++i) {
        if (i == skip) continue;
        const float facing = Dot(contacts[i].plane.UnitVector(), direction);
        if (facing < smallest) {
            smallest = facing;
            chosen = i;
        }
    }
    return chosen;
}

} // namespace

// ---- RayPlane -------------------------------------------------------------------------------

const D3DXVECTOR3& RayPlane::UnitVector() const {
    if (!unitValid) {
        unit = Unit(vector);
        unitValid = true;
    }
    return unit;
}

float RayPlane::Length() const {
    if (!lengthValid) {
        length = collision::Length(vector);
        lengthValid = true;
    }
    return length;
}

float RayPlane::PlaneConstant() const {
    if (!constantValid) {
        constant = -Dot(origin, UnitVector());
        constantValid = true;
    }
    return constant;
}

float RayPlane::SignedDistance(const D3DXVECTOR3& point) const {
    return Dot(UnitVector(), point) + PlaneConstant();
}

D3DXVECTOR3 RayPlane::ClosestPoint(const D3DXVECTOR3& point) const {
    return point - UnitVector() * SignedDistance(point);
}

float RayPlane::IntersectRay(const RayPlane& ray) const {
    const D3DXVECTOR3& normal = UnitVector();
    const float facing = Dot(ray.UnitVector(), normal);
    if (facing == 0) return 0;
    return -(Dot(normal, ray.Origin()) + PlaneConstant()) / facing;
}

// ---- CollisionPolygon -----------------------------------------------------------------------

CollisionPolygon::CollisionPolygon(const D3DXVECTOR3& t0, const D3DXVECTOR3& t1,
                                   const D3DXVECTOR3& t2)
    : vertices{t0, t1, t2}, plane(t0, Cross(t1 - t0, t2 - t1)) {
    // A normal too short to give a unit vector (zero area, or a squared length
    // that underflows) would turn every test below into NaNs or arbitrary
    // answers; so would corners that are not finite.
    const D3DXVECTOR3& unit = plane.UnitVector();
    degenerate = !(Dot(unit, unit) > 0.5f) || !std::isfinite(plane.PlaneConstant());
}

// ---- queries --------------------------------------------------------------------------------

bool IsOutsidePolygon(const CollisionPolygon& polygon, const D3DXVECTOR3& point, float tolerance) {
    const D3DXVECTOR3& normal = polygon.Plane().UnitVector();
    int above = 0, below = 0;
    for (int i = 0; i < CollisionPolygon::VertexCount(); ++i) {
        const D3DXVECTOR3& from = polygon.Vertex(i);
        const D3DXVECTOR3& to = polygon.Vertex((i + 1) % CollisionPolygon::VertexCount());
        const float side = Dot(point - from, Cross(to - from, normal));
        if (side > tolerance) ++above;
        if (side < -tolerance) ++below;
    }
    return above != 0 && below != 0;
}

BoundaryPoint NearestBoundaryPoint(const CollisionPolygon& polygon, const D3DXVECTOR3& point) {
    constexpr int n = CollisionPolygon::VertexCount();
    BoundaryPoint best;
    float bestDistance = 0;
    int bestEnd = -1;
    bool bestInside = false;
    // The edge into the first corner goes first, so that a corner is always
    // found as the end of the first edge that reaches it.
    for (int e = 0; e < n; ++e) {
        const int from = (e + n - 1) % n;
        const int to = e;
        const SegmentPoint candidate =
            ClosestOnSegment(polygon.Vertex(from), polygon.Vertex(to), point);
        const float distance = Length(candidate.point - point);
        if (bestEnd < 0 || distance < bestDistance) {
            bestDistance = distance;
            bestEnd = to;
            bestInside = candidate.strictlyInside;
            best.point = candidate.point;
        }
    }
    const int bestStart = (bestEnd + n - 1) % n;
    if (bestInside) {
        best.isCorner = false;
        best.edgeStart = polygon.Vertex(bestStart);
        best.edgeEnd = polygon.Vertex(bestEnd);
        return best;
    }
    // The neighbours are taken around the corner that was found, which is the
    // start of the winning edge when the point lies behind that edge's start.
    int corner = bestEnd;
    if (best.point == polygon.Vertex(bestStart) && !(best.point == polygon.Vertex(bestEnd)))
        corner = bestStart;
    best.isCorner = true;
    best.cornerBefore = polygon.Vertex((corner + n - 1) % n);
    best.cornerAfter = polygon.Vertex((corner + 1) % n);
    return best;
}

bool SphereTouchesPolygon(const CollisionPolygon& polygon, const D3DXVECTOR3& centre,
                          D3DXVECTOR3* touched) {
    if (polygon.IsDegenerate()) return false;
    const RayPlane& plane = polygon.Plane();
    const float offset = plane.SignedDistance(centre);
    if (offset > kTouchLimit) return false;
    D3DXVECTOR3 q = centre - plane.UnitVector() * offset;
    if (IsOutsidePolygon(polygon, q, 0.0f)) {
        q = NearestBoundaryPoint(polygon, q).point;
        if (Length(q - centre) > kTouchLimit) return false;
    }
    *touched = q;
    return true;
}

void FindContacts(const std::vector<CollisionPolygon>& polygons, const RayPlane& ray,
                  const PolygonRefs& ignored, std::vector<CollisionContact>* contacts) {
    contacts->clear();
    const D3DXVECTOR3& centre = ray.Origin();
    const D3DXVECTOR3& movement = ray.Vector();
    const D3DXVECTOR3& direction = ray.UnitVector();
    const float reach = ray.Length();

    for (const CollisionPolygon& polygon : polygons) {
        if (polygon.IsDegenerate() || IsIgnored(ignored, &polygon)) continue;
        const RayPlane& plane = polygon.Plane();
        const D3DXVECTOR3& normal = plane.UnitVector();
        // Centre on or behind the plane: the polygon faces away.
        const float offset = plane.SignedDistance(centre);
        if (offset <= 0) continue;

        CollisionContact contact;
        contact.polygon = &polygon;
        D3DXVECTOR3 touched;
        // An overlap is resolved whatever the direction of the movement, also
        // one along the plane, which the sweep below cannot see.
        if (SphereTouchesPolygon(polygon, centre, &touched)) {
            contact.kind = CollisionContact::kEmbedded;
            contact.distance = Length(centre - touched) - 1.0f;
            contact.plane = RayPlane(touched, centre - touched);
        } else {
            const D3DXVECTOR3 lowest = centre - normal; // the sphere point nearest the plane
            const float facing = Dot(normal, direction);
            if (facing == 0) continue;
            // -(n . lowest + d) / g, with n . lowest + d taken as offset - 1:
            // the same where n has unit length, and free of the rounding of
            // n . n, which a grazing movement would magnify into a distance.
            float t = (1.0f - offset) / facing;
            // A sphere resting on the plane (within rounding) meets it below
            // its centre. Along a grazing movement, where the sweep meets the
            // plane is ill-conditioned: rounding of a few units in the last
            // place moves it far, past the edge shared by two triangles or
            // behind the sphere, and the face would be missed.
            const bool resting = offset <= 1.0f + kFaceEdgeTolerance;
            const D3DXVECTOR3 landing = resting ? centre - normal * offset : lowest + direction * t;
            if (!IsOutsidePolygon(polygon, landing, kFaceEdgeTolerance)) {
                if (t < kFaceBehindLimit) {
                    // Met behind it along the movement: a face passed long
                    // ago, unless the sphere rests on it right now.
                    if (!resting) continue;
                    t = 0;
                }
                contact.kind = CollisionContact::kFace;
                contact.distance = t;
                contact.plane = plane;
            } else {
                const BoundaryPoint nearest = NearestBoundaryPoint(polygon, landing);
                const bool found =
                    nearest.isCorner
                        ? VertexContact(polygon, centre, movement, direction, nearest, &contact)
                        : EdgeContact(polygon, centre, direction, nearest.point, nearest.edgeStart,
                                      nearest.edgeEnd, &contact);
                if (!found) continue;
            }
            if (reach < contact.distance || Dot(direction, contact.plane.UnitVector()) >= 0)
                continue;
        }
        KeepNearest(contact, contacts);
    }
}

D3DXVECTOR3 UsableRadii(const D3DXVECTOR3& radii) {
    D3DXVECTOR3 usable = radii;
    for (float* r : {&usable.x, &usable.y, &usable.z}) {
        *r = std::fabs(*r);
        if (!(*r >= kMinRadius) || !std::isfinite(*r)) *r = kMinRadius;
    }
    return usable;
}

SlideResult CollideAndSlide(const D3DXVECTOR3& start, const D3DXVECTOR3& movement,
                            const D3DXVECTOR3& radii, const std::vector<CollisionPolygon>& polygons,
                            int maxIterations, PolygonRefs& ignored) {
    SlideResult result;
    const D3DXVECTOR3 r = UsableRadii(radii);

    std::vector<CollisionPolygon> scaled;
    scaled.reserve(polygons.size());
    for (const CollisionPolygon& p : polygons)
        scaled.emplace_back(Divide(p.Vertex(0), r), Divide(p.Vertex(1), r), Divide(p.Vertex(2), r));

    RayPlane s(Divide(start, r), Divide(movement, r));
    ignored.clear();
    std::vector<CollisionContact> contacts;
    D3DXVECTOR3 velocity(0, 0, 0);

    for (int iteration = 0; iteration < maxIterations; ++iteration) {
        if (s.Vector() == D3DXVECTOR3(0, 0, 0) || s.Length() <= kMinMovement) break;
        velocity = s.Vector();
        FindContacts(scaled, s, ignored, &contacts);
        ignored.clear();
        if (contacts.empty()) {
            s.SetOrigin(s.EndPoint());
            break;
        }
        result.hit = true;
        const CollisionContact& first = contacts.front();
        if (first.kind == CollisionContact::kEmbedded) {
            // Out along the contact normal by the penetration; the movement is
            // tried again from there.
            s.SetOrigin(s.Origin() - first.plane.UnitVector() * first.distance);
            continue;
        }
        s.SetOrigin(s.Origin() + s.UnitVector() * first.distance);
        if (contacts.size() == 1) {
            // The whole movement's part along the plane, not just what was
            // left after reaching it.
            s.SetVector(first.plane.ClosestPoint(s.EndPoint()) -
                        first.plane.ClosestPoint(s.Origin()));
            velocity = s.Vector();
            ignored.push_back(first.polygon);
            continue;
        }
        // Two surfaces at once: slide along the crease where they meet, that
        // is the movement's part along the line common to both planes.
        const int a = MostOpposing(contacts, s.UnitVector(), -1);
        const int b = MostOpposing(contacts, s.UnitVector(), a);
        const D3DXVECTOR3 crease =
            Unit(Cross(contacts[b].plane.UnitVector(), contacts[a].plane.UnitVector()));
        const D3DXVECTOR3 along = crease * Dot(s.Vector(), crease);
        if (Length(along) < kMinMovement) continue;
        s.SetVector(along);
        velocity = along;
        ignored.push_back(contacts[a].polygon);
        ignored.push_back(contacts[b].polygon);
    }

    // The entries point into this run's working copy, which ends here.
    ignored.clear();
    result.position = Multiply(s.Origin(), r);
    result.velocity = Multiply(velocity, r);
    return result;
}

} // namespace orv::collision
