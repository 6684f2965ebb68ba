#pragma once
// A vector channel that moves a position by a movement vector each frame while
// keeping an ellipsoid around it out of the triangles of a set of objects: it
// stops at what it hits and slides along it. Its vector is the resolved
// position, also written back into its "Movement Position" child; it reports
// the resulting speed and a vertical penalty force, and carries a share of its
// velocity into the next frame as given by a friction coefficient.
#include "CollisionGeometry.h"
#include "Ixo_VectorChannel.h"
#include "MeshTreeCache.h"

#include <vector>

// {786B9BA8-6020-4A91-A41D-42BBD26647E3} "DX8 CollisionResponse".
constexpr GUID kCollisionResponseChannelGuid = {
    0x786B9BA8, 0x6020, 0x4A91, {0xA4, 0x1D, 0x42, 0xBB, 0xD2, 0x66, 0x47, 0xE3}};
inline constexpr const char* kCollisionResponseChannelName = "DX8 CollisionResponse";

// {5FE055B0-4269-4B25-9F31-157C835EC678} the timing channel type.
constexpr GUID kTimingChannelGuid = {
    0x5FE055B0, 0x4269, 0x4B25, {0x9F, 0x31, 0x15, 0x7C, 0x83, 0x5E, 0xC6, 0x78}};

class ORV_EXPORT Ixo_DX8_CollisionResponce : public Ixo_VectorChannel {
public:
    enum LinkPosition : int {
        kMovementLink = 0,
        kRadiusLink = 1,
        kPositionLink = 2,
        kFrictionLink = 3,
        kSpeedLink = 4,
        kPenaltyLink = 5,
        kObjectsLink = 6,
    };
    // How often one step may stop and slide.
    static constexpr int kMaxSlideIterations = 30;
    // The share of the last velocity carried over when no friction child is linked.
    static constexpr float kDefaultFriction = 0.0f;

    Ixo_DX8_CollisionResponce();
    ~Ixo_DX8_CollisionResponce() override;

    D3DXVECTOR3 GetVector() override;
    void CallChannel() override;
    void OneTimeInitialize() override;
    void DoDependencyInit(Kry_List* dependencies) override;

protected:
    void CalculateCollision();
    void CalculateCollisionList();
    // The query box of CalculateCollisionList for the current objectMatrix.
    void CalculateSphereBounds();
    static void AbsVec(D3DXVECTOR3& vector);

    D3DXVECTOR3 currentPosition{0, 0, 0};
    D3DXVECTOR3 newPosition{0, 0, 0};
    D3DXVECTOR3 velocity{0, 0, 0};
    bool initialised = false;
    // The movement the child asked for, kept when it is unlinked; the step's
    // movement adds the carried velocity to it afresh every frame.
    D3DXVECTOR3 wantedMovement{0, 0, 0};
    D3DXVECTOR3 movement{0, 0, 0};
    D3DXVECTOR3 movementPosition{0, 0, 0};
    D3DXVECTOR3 radius{1, 1, 1};
    D3DXMATRIX objectMatrix;
    D3DXVECTOR3 queryBoxMin{0, 0, 0};
    D3DXVECTOR3 queryBoxMax{0, 0, 0};
    std::vector<orv::collision::CollisionPolygon> polygons;
    orv::collision::PolygonRefs ignoredPolygons;
    // Each linked mesh's triangles in a tree of boxes, in the mesh's own
    // coordinates, so that a moving object keeps its tree.
    MeshTreeCache meshTrees;
    std::vector<int> found;               // the triangles of one mesh a query gave
    Kry_Channel* timingChannel = nullptr; // owned; null when the timing type is not installed
};
