#include "CollisionGeometry.h"

#include <cmath>
#include <utility>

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

D3DXVECTOR3 ClosestOnSegment(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& p) {
    const D3DXVECTOR3 ab = b - a;
    const float length = Length(ab);
    const D3DXVECTOR3 direction = Unit(ab);
    const float t = Dot(p - a, direction);
    if (t < 0) return a;
    if (t > length) return b;
    return a + direction * t;
}

bool IsIgnored(const PolygonRefs& ignored, const CollisionPolygon* polygon) {
    for (const CollisionPolygon* p : ignored)
        if (p == polygon) return true;
    return false;
}

// The smallest root in [0, limit] of a t^2 + b t + c = 0.
bool LowestRoot(float a, float b, float c, float limit, float* root) {
    const float determinant = b * b - 4 * a * c;
    if (a == 0 || determinant < 0) return false;
    const float sqrtD = std::sqrt(determinant);
    float r1 = (-b - sqrtD) / (2 * a);
    float r2 = (-b + sqrtD) / (2 * a);
    if (r1 > r2) std::swap(r1, r2);
    if (r1 >= 0 && r1 <= limit) {
        *root = r1;
        return true;
    }
    if (r2 >= 0 && r2 <= limit) {
        *root = r2;
        return true;
    }
    return false;
}

// Whether a path whose closest approach to an edge or corner is at this
// squared distance only grazes it: it would cut into the sphere by less than
// the contact tolerance. Rounding makes such touches come and go, and each
// one would stop the step and restart the whole movement from there.
bool IsGraze(float closestSq) {
    return closestSq > (1 - kGrazing) * (1 - kGrazing);
}

// Whether a sphere that already touches an edge or corner (offset from it to
// the centre, measured across the edge) only grazes it along movement: it
// moves away, or never comes closer than the contact tolerance within the
// movement. A slide along the plane of such a contact is tangent to the
// sphere there, and rounding leaves it pointing a little into the edge or a
// little away from it; taken as a contact, it stopped the slide on the spot,
// and the two triangles sharing the edge took turns at stopping it.
bool IsTouchingGraze(const D3DXVECTOR3& offset, const D3DXVECTOR3& movement) {
    const float approach = Dot(offset, movement);
    if (approach >= 0) return true;
    const float speed = Dot(movement, movement);
    const float share = std::fmin(1.0f, -approach / speed);
    const D3DXVECTOR3 closest = offset + movement * share;
    return IsGraze(Dot(closest, closest));
}

// When, as a share of the movement (0 to 1), the unit sphere moving from
// centre by movement first touches the segment from u to v, and where.
// A sphere that already touches the segment and moves towards it touches
// it at once. Everything is measured across the edge's line, from the point
// of the line nearest the centre: products of the distances to the ends of a
// long edge would cancel each other down to rounding noise.
bool SweepEdge(const D3DXVECTOR3& centre, const D3DXVECTOR3& movement, const D3DXVECTOR3& u,
               const D3DXVECTOR3& v, float* share, D3DXVECTOR3* point) {
    const D3DXVECTOR3 edge = v - u;
    const float length = Length(edge);
    if (length == 0) return false;
    const D3DXVECTOR3 along = edge / length;
    const float nearestAlong = Dot(centre - u, along);
    const D3DXVECTOR3 nearest = u + along * nearestAlong;
    const D3DXVECTOR3 across = centre - nearest; // from the line to the centre
    const D3DXVECTOR3 moveAcross = movement - along * Dot(movement, along);

    float t;
    const float c = Dot(across, across) - 1;
    if (c <= 0) {
        // Within reach of the line already: touched at once, unless the path
        // only grazes it.
        if (IsTouchingGraze(across, moveAcross)) return false;
        t = 0;
    } else {
        // |across + t moveAcross| = 1
        const float a = Dot(moveAcross, moveAcross);
        const float b = 2 * Dot(across, moveAcross);
        if (a == 0 || IsGraze(c + 1 - b * b / (4 * a))) return false;
        if (!LowestRoot(a, b, c, 1, &t)) return false;
    }
    const float at = nearestAlong + Dot(movement, along) * t;
    if (at < 0 || at > length) return false;
    *share = t;
    *point = u + along * at;
    return true;
}

// The same for a corner.
bool SweepCorner(const D3DXVECTOR3& centre, const D3DXVECTOR3& movement, const D3DXVECTOR3& x,
                 float* share) {
    const D3DXVECTOR3 fromCorner = centre - x;
    if (Dot(fromCorner, fromCorner) <= 1) {
        if (IsTouchingGraze(fromCorner, movement)) return false;
        *share = 0;
        return true;
    }
    const float a = Dot(movement, movement);
    const float b = 2 * Dot(movement, fromCorner);
    const float c = Dot(fromCorner, fromCorner) - 1;
    if (a == 0 || IsGraze(c + 1 - b * b / (4 * a))) return false;
    return LowestRoot(a, b, c, 1, share);
}

// The first contact of the moving sphere with the outline of the polygon (its
// edges and corners), for a sphere that does not meet the polygon's face.
bool OutlineContact(const CollisionPolygon& polygon, const RayPlane& ray,
                    CollisionContact* contact) {
    const D3DXVECTOR3& centre = ray.Origin();
    const D3DXVECTOR3& movement = ray.Vector();
    bool found = false;
    float first = 2;
    D3DXVECTOR3 touched;
    constexpr int n = CollisionPolygon::VertexCount();
    for (int i = 0; i < n; ++i) {
        const D3DXVECTOR3& u = polygon.Vertex(i);
        const D3DXVECTOR3& v = polygon.Vertex((i + 1) % n);
        float share;
        D3DXVECTOR3 point;
        if (SweepEdge(centre, movement, u, v, &share, &point) && share < first) {
            first = share;
            touched = point;
            contact->kind = CollisionContact::kEdge;
            found = true;
        }
        if (SweepCorner(centre, movement, u, &share) && share < first) {
            first = share;
            touched = u;
            contact->kind = CollisionContact::kVertex;
            found = true;
        }
    }
    if (!found) return false;
    const D3DXVECTOR3 centreThen = centre + movement * first;
    contact->plane = RayPlane(touched, centreThen - touched);
    contact->distance = first * ray.Length();
    return true;
}

// Where the centre, moving from `from` on along direction (a unit vector
// that runs into the polygon's plane), first stands over the polygon: the
// distance along the movement, between from and reach, and while the centre is
// still in front of the plane (offset is its distance from the plane now).
bool PassesOverFace(const CollisionPolygon& polygon, const D3DXVECTOR3& centre,
                    const D3DXVECTOR3& direction, float offset, float from, float reach,
                    float* entry) {
    const D3DXVECTOR3& normal = polygon.Plane().UnitVector();
    const float facing = Dot(normal, direction);
    float low = std::fmax(from, 0.0f);
    float high = std::fmin(reach, offset / -facing);
    // The edges' outward sides: (T[i+1] - T[i]) x n points out of a polygon
    // whose corners run clockwise seen from the front.
    constexpr int n = CollisionPolygon::VertexCount();
    for (int i = 0; i < n && low <= high; ++i) {
        const D3DXVECTOR3& a = polygon.Vertex(i);
        const D3DXVECTOR3 out = Cross(polygon.Vertex((i + 1) % n) - a, normal);
        // Over the polygon while at + rate * s stays within the tolerance.
        const float at = Dot(centre - a, out);
        const float rate = Dot(direction, out);
        if (rate == 0) {
            if (at > kFaceEdgeTolerance) return false;
        } else if (rate > 0) {
            high = std::fmin(high, (kFaceEdgeTolerance - at) / rate);
        } else {
            low = std::fmax(low, (kFaceEdgeTolerance - at) / rate);
        }
    }
    if (!(low <= high)) return false;
    *entry = low;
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
    : vertices{t0, t1, t2}, plane(t0, Cross(t1 - t0, t2 - t1)) {}

bool CollisionPolygon::IsDegenerate() const {
    if (degenerate < 0) {
        // A normal too short to give a unit vector (zero area, or a squared
        // length that underflows) would turn every test below into NaNs or
        // arbitrary answers; so would corners that are not finite.
        const D3DXVECTOR3& unit = plane.UnitVector();
        degenerate = !(Dot(unit, unit) > 0.5f) || !std::isfinite(plane.PlaneConstant()) ? 1 : 0;
    }
    return degenerate != 0;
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

D3DXVECTOR3 NearestBoundaryPoint(const CollisionPolygon& polygon, const D3DXVECTOR3& point) {
    constexpr int n = CollisionPolygon::VertexCount();
    D3DXVECTOR3 best = polygon.Vertex(0);
    float bestDistance = 0;
    // The edge into the first corner goes first; of equally near points the
    // first found is kept.
    for (int e = 0; e < n; ++e) {
        const D3DXVECTOR3 candidate =
            ClosestOnSegment(polygon.Vertex((e + n - 1) % n), polygon.Vertex(e), point);
        const float distance = Length(candidate - point);
        if (e == 0 || distance < bestDistance) {
            bestDistance = distance;
            best = candidate;
        }
    }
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
        q = NearestBoundaryPoint(polygon, q);
        if (Length(q - centre) > kTouchLimit) return false;
    }
    *touched = q;
    return true;
}

void FindContacts(const std::vector<CollisionPolygon>& polygons, const RayPlane& ray,
                  const PolygonRefs& ignored, std::vector<CollisionContact>* contacts) {
    contacts->clear();
    const D3DXVECTOR3& centre = ray.Origin();
    const D3DXVECTOR3& direction = ray.UnitVector();
    const float reach = ray.Length();

    // Every kind of contact needs the sphere within a radius of a point of the
    // polygon somewhere along the way, so a polygon outside the box around the
    // whole sweep (with some room for the tolerances) is passed over cheaply.
    const float room = 1.001f;
    D3DXVECTOR3 sweepMin, sweepMax;
    const D3DXVECTOR3 end = ray.EndPoint();
    D3DXVec3Minimize(&sweepMin, &centre, &end);
    D3DXVec3Maximize(&sweepMax, &centre, &end);
    sweepMin -= D3DXVECTOR3(room, room, room);
    sweepMax += D3DXVECTOR3(room, room, room);

    for (const CollisionPolygon& polygon : polygons) {
        const D3DXVECTOR3& t0 = polygon.Vertex(0);
        const D3DXVECTOR3& t1 = polygon.Vertex(1);
        const D3DXVECTOR3& t2 = polygon.Vertex(2);
        // All corners beyond one side of the box; first, so that a polygon
        // out of reach never needs its plane. (A corner that is not a number
        // fails every comparison, and its degenerate polygon is passed over
        // below.)
        if ((t0.x < sweepMin.x && t1.x < sweepMin.x && t2.x < sweepMin.x) ||
            (t0.x > sweepMax.x && t1.x > sweepMax.x && t2.x > sweepMax.x) ||
            (t0.y < sweepMin.y && t1.y < sweepMin.y && t2.y < sweepMin.y) ||
            (t0.y > sweepMax.y && t1.y > sweepMax.y && t2.y > sweepMax.y) ||
            (t0.z < sweepMin.z && t1.z < sweepMin.z && t2.z < sweepMin.z) ||
            (t0.z > sweepMax.z && t1.z > sweepMax.z && t2.z > sweepMax.z))
            continue;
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
            // A path that never comes kGrazing closer than touching to the
            // plane, or that takes a resting sphere less than kGrazing deeper,
            // cannot cut into anything in it. This keeps a sphere sliding
            // along a floor from being stopped by every triangle of it in
            // turn, rounding making each seem to be pressed into (the planes
            // of two triangles of one flat floor differ in the last places).
            const float deepening = facing < 0 ? -facing * reach : 0.0f;
            if (offset - deepening > 1.0f - kGrazing || (resting && deepening < kGrazing))
                continue;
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
                // The sphere reaches the plane beside the polygon. It meets
                // the outline, or, where it passes over the outline at a depth
                // too small to count there (sliding off one triangle onto a
                // neighbour that rises a little), the face as it moves on.
                bool found = OutlineContact(polygon, ray, &contact);
                float entry;
                if (facing < 0 &&
                    PassesOverFace(polygon, centre, direction, offset, resting ? 0 : t, reach,
                                   &entry) &&
                    (!found || entry < contact.distance)) {
                    contact.kind = CollisionContact::kFace;
                    contact.distance = entry;
                    contact.plane = plane;
                    found = true;
                }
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
        const int a = contacts.size() == 1 ? 0 : MostOpposing(contacts, s.UnitVector(), -1);
        const int b = contacts.size() == 1 ? -1 : MostOpposing(contacts, s.UnitVector(), a);
        // Two contacts whose normals differ by a degree or two (a face and the
        // edge of its neighbour in the same plane, met at once) make no
        // crease to follow: the line where their planes meet could run any
        // way along them, and sliding along it would throw most of the
        // movement away. Such a pair is taken as one contact.
        if (b < 0 ||
            Dot(contacts[a].plane.UnitVector(), contacts[b].plane.UnitVector()) > kCreaseParallel) {
            const CollisionContact& contact = contacts[a];
            // The whole movement's part along the plane, not just what was
            // left after reaching it.
            s.SetVector(contact.plane.ClosestPoint(s.EndPoint()) -
                        contact.plane.ClosestPoint(s.Origin()));
            velocity = s.Vector();
            ignored.push_back(contact.polygon);
            continue;
        }
        // Several surfaces at once. Where sliding along one of them moves
        // away from (or along) all the others, that is the slide: in a
        // shallow valley the sphere climbs the far side instead of being held
        // on the valley's line, which threw away all of the movement across
        // it. Only a movement that presses into the others whichever it
        // slides on follows the crease.
        int alone = -1;
        D3DXVECTOR3 slide(0, 0, 0);
        const int count = static_cast<int>(contacts.size());
        // The two facing the movement most go first, in that order.
        for (int pass = -2; pass < count && alone < 0; ++pass) {
            const int i = pass == -2 ? a : pass == -1 ? b : pass;
            if (pass >= 0 && (i == a || i == b)) continue;
            const RayPlane& plane = contacts[i].plane;
            slide = plane.ClosestPoint(s.EndPoint()) - plane.ClosestPoint(s.Origin());
            bool pressesIn = false;
            for (int j = 0; j < count && !pressesIn; ++j)
                pressesIn = j != i && Dot(slide, contacts[j].plane.UnitVector()) < 0;
            if (!pressesIn) alone = i;
        }
        if (alone >= 0) {
            s.SetVector(slide);
            velocity = slide;
            // It moves away from every one of them, so none can stop it next.
            for (const CollisionContact& contact : contacts)
                ignored.push_back(contact.polygon);
            continue;
        }
        // Slide along the crease where the two meet, that is the movement's
        // part along the line common to both planes.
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
