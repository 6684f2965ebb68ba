/*
 * Draws an object by setting its world matrix on the device and then calling its linked parts one
 * after another. GetWorldMatrix supplies the matrix, kept in worldMatrix between recomputations,
 * and drawing, culling and box queries all go through it. MeshesBox joins the boxes of the parts'
 * meshes; GetWorldBoundingBox hands that box out, and GetIfObjectIsVisible tests it against the
 * view before RenderObject draws. The two switches, visible and frustumCulling, are saved and
 * loaded with the channel.
 */
#include "Ixo_DX8_ObjectChannel.h"

#include "BaseTypes.h"
#include "ChannelModule.h"
#include "EngineInterface.h"
#include "Ixo_DX8_DirectGraphicsChannel.h"
#include "Ixo_DX8_ObjectDataChannel.h"
#include "Ixo_MatrixChannel.h"
#include "ValueRecord.h"

namespace record = orv::value_record;

namespace {

constexpr int kMotionLink = 0;
constexpr int kPartsLink = 1;

// Accepts a channel whose own type or direct base type matches. The static_casts in this code rely
// on this test, since a link may hold a channel of another type.
bool IsOfType(Kry_Channel* channel, const GUID& type) {
    const ChannelType channelType = channel->GetChannelType();
    return channelType.typeGuid == type || channelType.baseTypeGuid == type;
}

} // namespace

Ixo_DX8_ObjectChannel::Ixo_DX8_ObjectChannel() {
    SetChannelName(kObjectChannelName);
    SetChildCreationCount(2);
    SetChildCreateType(ChildCreation("Motion", kMatrixChannelGuid, kMatrixChannelName, kMotionLink),
                       kMotionLink);
    SetChildCreateType(ChildCreation("Parts", kObjectPartChannelGuid, kObjectPartChannelName, -1),
                       kPartsLink);
    D3DXMatrixIdentity(&worldMatrix);
}

Ixo_DX8_ObjectChannel::~Ixo_DX8_ObjectChannel() = default;

void Ixo_DX8_ObjectChannel::CallChannel() {
    TraceCall();
    RenderObject();
}

void Ixo_DX8_ObjectChannel::DoDependencyInit(Kry_List* dependencies) {
    AddChannelGuidDepend(kDeviceUseChannelGuid, dependencies);
    AddChannelGuidDepend(kMatrixChannelGuid, dependencies);
}

bool Ixo_DX8_ObjectChannel::SaveChannel(KryFileSaver& saver) {
    if (!Kry_Channel::SaveChannel(saver)) return false;
    record::SaveFlag(saver, "OBVI", visible);
    record::SaveFlag(saver, "OBFC", frustumCulling);
    return true;
}

bool Ixo_DX8_ObjectChannel::LoadChannel(KryFileLoader& loader, Kry_ChannelGroup* group) {
    if (!Kry_Channel::LoadChannel(loader, group)) return false;
    bool damaged = false;
    // The blocks are probed in the order SaveChannel writes them. An absent block leaves its
    // switch as it was, and one of the wrong size is reported but does not make the load fail.
    if (loader.GetInfoIfTag("OBVI")) damaged |= !record::LoadFlag(loader, &visible);
    if (loader.GetInfoIfTag("OBFC")) damaged |= !record::LoadFlag(loader, &frustumCulling);
    if (damaged && engine)
        engine->showErrorMessage("Ixo_DX8_ObjectChannel::LoadChannel: a switch block has the "
                                 "wrong size",
                                 GetChannelName());
    return true;
}

// When CheckRenderCount answers false the stored matrix is returned untouched, which is how a
// matrix from SetWorldMatrix survives. Otherwise the motion child is read again, and a missing or
// wrongly typed child gives the identity rather than the previous matrix.
D3DXMATRIX Ixo_DX8_ObjectChannel::GetWorldMatrix() {
    if (!CheckRenderCount()) return worldMatrix;
    Kry_Channel* motion = GetChild(kMotionLink);
    if (motion && IsOfType(motion, kMatrixChannelGuid)) {
        worldMatrix = static_cast<Ixo_MatrixChannel*>(motion)->GetMatrix();
    } else {
        D3DXMatrixIdentity(&worldMatrix);
    }
    return worldMatrix;
}

void Ixo_DX8_ObjectChannel::SetWorldMatrix(D3DXMATRIX matrix) {
    // Counts as this frame's computation, so that the motion child does not
    // replace it before the next frame.
    CheckRenderCount();
    worldMatrix = matrix;
}

int Ixo_DX8_ObjectChannel::GetPartCount() {
    return GetChildLinkPositionCount(kPartsLink);
}

Kry_Channel* Ixo_DX8_ObjectChannel::GetPart(int index) {
    if (index < 0 || index >= GetPartCount()) return nullptr;
    return GetChildFromLinkPosition(kPartsLink, index);
}

void Ixo_DX8_ObjectChannel::SetVisible(bool value) {
    visible = value;
}
bool Ixo_DX8_ObjectChannel::GetVisible() {
    return visible;
}
void Ixo_DX8_ObjectChannel::SetFrustumCulling(bool cull) {
    frustumCulling = cull;
}
bool Ixo_DX8_ObjectChannel::GetFrustumCulling() {
    return frustumCulling;
}

// Holes in the part list and parts whose first child is not an object data channel are passed
// over. When none qualifies, box is left unwritten, so callers must initialise it.
bool Ixo_DX8_ObjectChannel::MeshesBox(const D3DXMATRIX& world, BoundingBox* box) {
    bool any = false;
    const int parts = GetPartCount();
    for (int i = 0; i < parts; ++i) {
        Kry_Channel* part = GetPart(i);
        if (!part) continue;
        Kry_Channel* mesh = part->GetChild(0);
        if (!mesh || !IsOfType(mesh, kObjectDataChannelGuid)) continue;
        const BoundingBox meshBox =
            static_cast<Ixo_DX8_ObjectDataChannel*>(mesh)->GetObjectTransformedMinMaxBox(world);
        // The first box is copied, not merged, so the caller's starting value cannot leak in: a
        // lone mesh from x = 5 to 6 would otherwise give 0 to 6.
        if (!any) {
            *box = meshBox;
            any = true;
        } else {
            D3DXVec3Minimize(&box->min, &box->min, &meshBox.min);
            D3DXVec3Maximize(&box->max, &box->max, &meshBox.max);
        }
    }
    return any;
}

BoundingBox Ixo_DX8_ObjectChannel::GetWorldBoundingBox() {
    BoundingBox box{{0, 0, 0}, {0, 0, 0}};
    MeshesBox(GetWorldMatrix(), &box);
    return box;
}

void Ixo_DX8_ObjectChannel::RenderObject() {
    // Reset before the visibility test, so an object that is skipped reports 0 parts and not the
    // count of an earlier call.
    drawnPartCount = 0;
    const D3DXMATRIX world = GetWorldMatrix();
    if (!GetIfObjectIsVisible()) return;
    if (directGraphics) {
        // Set before the loop because the parts are drawn under this transform. Without a device
        // the parts are still called and counted.
        if (IDirect3DDevice8* device = directGraphics->GetDirect3dDevice())
            device->SetTransform(D3DTS_WORLD, &world);
    }
    const int parts = GetPartCount();
    for (int i = 0; i < parts; ++i) {
        Kry_Channel* part = GetPart(i);
        // A hole is not counted: three link positions with the middle one empty give a drawn count
        // of 2.
        if (!part) continue;
        part->CallChannel();
        ++drawnPartCount;
    }
}

int Ixo_DX8_ObjectChannel::GetDrawnPartCount() {
    return drawnPartCount;
}

// The visible switch is tested first and wins over everything else; the box is computed only when
// culling can use it.
bool Ixo_DX8_ObjectChannel::GetIfObjectIsVisible() {
    if (!visible) return false;
    // Without a direct graphics channel there is no view to lie outside of.
    if (!frustumCulling || !directGraphics) return true;
    // An object without meshes has no box that could lie outside.
    BoundingBox box{{0, 0, 0}, {0, 0, 0}};
    if (!MeshesBox(GetWorldMatrix(), &box)) return true;
    return directGraphics->CheckAABBVisible(box.min, box.max);
}

ORV_CHANNEL_MODULE(Ixo_DX8_ObjectChannel, kObjectChannelName, kObjectChannelGuid,
                   kDeviceUseChannelGuid, 0)
