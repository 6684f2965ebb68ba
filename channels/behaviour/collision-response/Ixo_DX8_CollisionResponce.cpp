#include "Ixo_DX8_CollisionResponce.h"

#include "BaseTypes.h"
#include "ChannelModule.h"
#include "EngineInterface.h"
#include "Ixo_DX8_ObjectChannel.h"
#include "Ixo_DX8_ObjectDataChannel.h"
#include "Ixo_FloatChannel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using orv::collision::CollisionPolygon;

namespace {

constexpr int kTriangleList = 4;

// Whether the channel is of `type` or of a type derived from it, which is what
// makes reaching it through that type's header sound.
bool IsOfType(Kry_Channel* channel, const GUID& type) {
    const ChannelType channelType = channel->GetChannelType();
    return channelType.typeGuid == type || channelType.baseTypeGuid == type;
}

bool IsIdentity(const D3DXMATRIX& m) {
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    return m == identity;
}

// Touching counts as overlapping.
bool BoxesOverlap(const D3DXVECTOR3& minA, const D3DXVECTOR3& maxA, const D3DXVECTOR3& minB,
                  const D3DXVECTOR3& maxB) {
    return !(maxA.x < minB.x || minA.x > maxB.x || maxA.y < minB.y || minA.y > maxB.y ||
             maxA.z < minB.z || minA.z > maxB.z);
}

D3DXVECTOR3 TransformPoint(const D3DXVECTOR3& point, const D3DXMATRIX& matrix) {
    D3DXVECTOR3 out;
    D3DXVec3TransformCoord(&out, &point, &matrix);
    return out;
}

// The axis-aligned box around the eight corners of a box carried by matrix.
void TransformBox(const D3DXMATRIX& matrix, D3DXVECTOR3* boxMin, D3DXVECTOR3* boxMax) {
    const D3DXVECTOR3 low = *boxMin, high = *boxMax;
    for (int corner = 0; corner < 8; ++corner) {
        const D3DXVECTOR3 p =
            TransformPoint(D3DXVECTOR3(corner & 1 ? high.x : low.x, corner & 2 ? high.y : low.y,
                                       corner & 4 ? high.z : low.z),
                           matrix);
        if (corner == 0) {
            *boxMin = *boxMax = p;
        } else {
            D3DXVec3Minimize(boxMin, boxMin, &p);
            D3DXVec3Maximize(boxMax, boxMax, &p);
        }
    }
}

} // namespace

Ixo_DX8_CollisionResponce::Ixo_DX8_CollisionResponce() {
    SetChannelName(kCollisionResponseChannelName);
    // Six although seven positions follow: the count only clears the lists, it
    // is not kept.
    SetChildCreationCount(6);
    SetChildCreateType(ChildCreation("Movement Vector", kVectorChannelGuid, kVectorChannelName,
                                     kMovementLink, true),
                       kMovementLink);
    SetChildCreateType(ChildCreation("Collision Spheroid Radius", kVectorChannelGuid,
                                     kVectorChannelName, kRadiusLink, true),
                       kRadiusLink);
    SetChildCreateType(ChildCreation("Movement Position", kVectorChannelGuid, kVectorChannelName,
                                     kPositionLink, true),
                       kPositionLink);
    SetChildCreateType(ChildCreation("Friction Coefficient", kFloatChannelGuid, kFloatChannelName,
                                     kFrictionLink, true),
                       kFrictionLink);
    SetChildCreateType(
        ChildCreation("Speed", kFloatChannelGuid, kFloatChannelName, kSpeedLink, true), kSpeedLink);
    SetChildCreateType(ChildCreation("Vertical penalty force", kFloatChannelGuid, kFloatChannelName,
                                     kPenaltyLink, true),
                       kPenaltyLink);
    SetChildCreateType(
        ChildCreation("Collision objects", kObjectChannelGuid, kObjectChannelName, -1, false),
        kObjectsLink);
    D3DXMatrixIdentity(&objectMatrix);
    // Nothing reads it; it is kept so that graphs that rely on the timing module
    // being loaded with this one keep working. Without that module it stays null.
    if (engine) timingChannel = engine->InitChannelFromType(kTimingChannelGuid, nullptr, false);
}

Ixo_DX8_CollisionResponce::~Ixo_DX8_CollisionResponce() {
    delete timingChannel;
}

void Ixo_DX8_CollisionResponce::CallChannel() {
    GetVector();
}

void Ixo_DX8_CollisionResponce::OneTimeInitialize() {
    if (auto* radiusChild = static_cast<Ixo_VectorChannel*>(GetChild(kRadiusLink)))
        radiusChild->SetVector(D3DXVECTOR3(1, 1, 1));
}

void Ixo_DX8_CollisionResponce::DoDependencyInit(Kry_List* dependencies) {
    AddChannelGuidDepend(kVectorChannelGuid, dependencies);
    AddChannelGuidDepend(kTimingChannelGuid, dependencies);
}

void Ixo_DX8_CollisionResponce::AbsVec(D3DXVECTOR3& vector) {
    vector.x = std::fabs(vector.x);
    vector.y = std::fabs(vector.y);
    vector.z = std::fabs(vector.z);
}

D3DXVECTOR3 Ixo_DX8_CollisionResponce::GetVector() {
    if (!CheckRenderCount()) return currentPosition;

    float friction = kDefaultFriction;
    if (auto* child = static_cast<Ixo_FloatChannel*>(GetChild(kFrictionLink)))
        friction = child->GetFloat();
    // Written so that NaN becomes 0 as well.
    if (!(friction > 0)) friction = 0;
    if (friction > 1) friction = 1;

    auto* movementChild = static_cast<Ixo_VectorChannel*>(GetChild(kMovementLink));
    auto* positionChild = static_cast<Ixo_VectorChannel*>(GetChild(kPositionLink));
    if (movementChild) wantedMovement = movementChild->GetVector();
    if (positionChild) movementPosition = positionChild->GetVector();

    if (!initialised || movementPosition != currentPosition) {
        // The first frame, or the position was moved from outside: take it over
        // as it is; collisions resume from there on the next frame.
        initialised = true;
        currentPosition = movementPosition;
        vectorValue = currentPosition;
        return currentPosition;
    }

    // From the wanted movement, not last frame's step: adding the carried
    // velocity to the step itself would compound it every frame while no
    // movement child is linked.
    movement = wantedMovement + velocity * friction;
    newPosition = currentPosition + movement;
    auto* radiusChild = static_cast<Ixo_VectorChannel*>(GetChild(kRadiusLink));
    radius = radiusChild ? radiusChild->GetVector() : D3DXVECTOR3(1, 1, 1);
    CalculateCollision();
    if (positionChild) positionChild->SetVector(newPosition);
    currentPosition = newPosition;
    vectorValue = currentPosition;
    return currentPosition;
}

void Ixo_DX8_CollisionResponce::CalculateCollision() {
    const D3DXVECTOR3 start = currentPosition;
    CalculateCollisionList();
    const orv::collision::SlideResult result = orv::collision::CollideAndSlide(
        start, movement, radius, polygons, kMaxSlideIterations, ignoredPolygons);

    auto* penaltyChild = static_cast<Ixo_FloatChannel*>(GetChild(kPenaltyLink));
    if (result.hit) {
        velocity = result.velocity;
        if (penaltyChild) penaltyChild->SetFloat(velocity.y - movement.y);
    } else {
        if (penaltyChild) penaltyChild->SetFloat(0);
        velocity = movement;
    }
    if (auto* speedChild = static_cast<Ixo_FloatChannel*>(GetChild(kSpeedLink)))
        speedChild->SetFloat(D3DXVec3Length(&velocity));
    newPosition = result.position;
}

void Ixo_DX8_CollisionResponce::CalculateSphereBounds() {
    const float reach = 2.0f * D3DXVec3Length(&movement);
    const D3DXVECTOR3 extent =
        D3DXVECTOR3(reach, reach, reach) + orv::collision::UsableRadii(radius);
    queryBoxMin = movementPosition - extent;
    queryBoxMax = movementPosition + extent;
    if (IsIdentity(objectMatrix)) return;
    D3DXMATRIX toObject;
    if (D3DXMatrixInverse(&toObject, nullptr, &objectMatrix)) {
        TransformBox(toObject, &queryBoxMin, &queryBoxMax);
    } else {
        // A flattening matrix has no inverse, yet its object still has a
        // surface in the world; no triangle of it is left out then.
        const float inf = INFINITY;
        queryBoxMin = D3DXVECTOR3(-inf, -inf, -inf);
        queryBoxMax = D3DXVECTOR3(inf, inf, inf);
    }
}

void Ixo_DX8_CollisionResponce::CalculateCollisionList() {
    polygons.clear();
    meshTrees.BeginPass();
    const int objectCount = GetChildLinkPositionCount(kObjectsLink);
    for (int i = 0; i < objectCount; ++i) {
        Kry_Channel* child = GetChildFromLinkPosition(kObjectsLink, i);
        if (!child || !IsOfType(child, kObjectChannelGuid)) continue;
        auto* object = static_cast<Ixo_DX8_ObjectChannel*>(child);
        const int parts = object->GetChildTypeCount(kObjectPartChannelGuid);
        objectMatrix = object->GetWorldMatrix();
        // The box is taken to the object's own coordinates, so that only its
        // eight corners are transformed, not the mesh. The radius counts as
        // the geometry uses it.
        CalculateSphereBounds();
        const bool identity = IsIdentity(objectMatrix);

        for (int j = 0; j < parts; ++j) {
            Kry_Channel* part = object->GetChildFromLinkGuid(kObjectPartChannelGuid, j);
            if (!part) continue;
            Kry_Channel* meshChannel = part->GetChild(0);
            if (!meshChannel || !IsOfType(meshChannel, kObjectDataChannelGuid)) continue;
            auto* mesh = static_cast<Ixo_DX8_ObjectDataChannel*>(meshChannel);
            if (mesh->GetPolygonType() != kTriangleList) continue;
            meshTrees.Seen(mesh);
            const D3DXVECTOR3 meshMin = mesh->GetBoundingBoxMin();
            const D3DXVECTOR3 meshMax = mesh->GetBoundingBoxMax();
            if (!BoxesOverlap(meshMin, meshMax, queryBoxMin, queryBoxMax)) continue;

            // The mesh's tree keeps its whole triangles (a trailing one or two
            // indices name none, and one naming a vertex the mesh does not
            // have is left out) and gives those whose box meets the query box
            // in the mesh's order, as a scan of them all would.
            const orv::collision::CollisionMeshTree& tree =
                meshTrees.TreeOf(mesh, meshMin, meshMax);
            found.clear();
            tree.Query(queryBoxMin, queryBoxMax, &found);
            for (const int number : found) {
                const D3DXVECTOR3* corner = tree.Triangle(number).corner;
                if (identity) {
                    polygons.emplace_back(corner[0], corner[1], corner[2]);
                } else {
                    polygons.emplace_back(TransformPoint(corner[0], objectMatrix),
                                          TransformPoint(corner[1], objectMatrix),
                                          TransformPoint(corner[2], objectMatrix));
                }
            }
        }
    }
}

ORV_CHANNEL_MODULE(Ixo_DX8_CollisionResponce, kCollisionResponseChannelName,
                   kCollisionResponseChannelGuid, kVectorChannelGuid, 0)
