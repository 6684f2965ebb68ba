#pragma once
// The type GUIDs of the two graphics channel modules and the plain records that
// they hand to each other and to their users. The records are floats only, so
// their layout is the same on every platform; the sizes are checked because the
// object data record stores VertTUVOffset in files byte for byte.
#include "D3DXMath.h"
#include "Guid.h"

// {2668A955-F910-43C3-A99B-3AE3EC1EAD33} "DX8 DirectGraphicsChannel".
constexpr GUID kDirectGraphicsChannelGuid = {
    0x2668A955, 0xF910, 0x43C3, {0xA9, 0x9B, 0x3A, 0xE3, 0xEC, 0x1E, 0xAD, 0x33}};
inline constexpr const char* kDirectGraphicsChannelName = "DX8 DirectGraphicsChannel";

// {4189B74A-C0C6-40A0-9D5B-8E971AB46D48} "DX8 3D ObjectData".
constexpr GUID kObjectDataChannelGuid = {
    0x4189B74A, 0xC0C6, 0x40A0, {0x9D, 0x5B, 0x8E, 0x97, 0x1A, 0xB4, 0x6D, 0x48}};
inline constexpr const char* kObjectDataChannelName = "DX8 3D ObjectData";

// The four numbers a projection is built from.
struct ProjectionInfo {
    float nearPlane = 0.4f;
    float farPlane = 4000.0f;
    float lensScale = 2.0f;
    float zoom = 1.0f;
};
static_assert(sizeof(ProjectionInfo) == 16);

// Offset and scale of one texture coordinate set: u' = u * scaleU - appliedOffsetU,
// v' = v * scaleV + appliedOffsetV. The applied pair is the offset in effect.
struct VertTUVOffset {
    float appliedOffsetU = 0.0f;
    float appliedOffsetV = 0.0f;
    float offsetU = 0.0f;
    float offsetV = 0.0f;
    float scaleU = 1.0f;
    float scaleV = 1.0f;
};
static_assert(sizeof(VertTUVOffset) == 24);

// An axis-aligned box.
struct BoundingBox {
    D3DXVECTOR3 min;
    D3DXVECTOR3 max;
};
