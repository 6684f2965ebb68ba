/*
 * Manages the lifetime and contents of a device's buffers and textures. ResourceLife keeps a
 * public count for the program and a bind count for the device, and the object is deleted only
 * when both are zero. It holds a device reference just while the public count is above zero. Locks
 * hand out pointers straight into the stored bytes or texels, so unlocking copies nothing back and
 * only lowers a count.
 */
#include "Resources.h"

#include "DeviceCore.h"

#include <algorithm>
#include <atomic>

namespace {
// Atomic, so that resources made on different threads get different serials. Counting starts at 1.
std::atomic<std::uint64_t> nextSerial{1};
}

ResourceLife::ResourceLife(DeviceCore* device, D3DPOOL pool)
    : device_(device), serial_(nextSerial.fetch_add(1)), pool_(pool) {
    // This reference and pool count belong to the program's first public reference; ReleasePublic
    // gives both back when the last one goes.
    device_->AddRef();
    device_->ResourceHeld(pool_, 1);
}

ResourceLife::~ResourceLife() {
    // Calls into the device, so the device must still be alive when a resource is destroyed.
    device_->ResourceDestroyed(serial_);
}

ULONG ResourceLife::AddPublic() {
    if (publicCount_++ == 0) {
        // A bound resource that the program had let go of becomes its own again.
        device_->AddRef();
        device_->ResourceHeld(pool_, 1);
    }
    return publicCount_;
}

ULONG ResourceLife::ReleasePublic() {
    if (publicCount_ == 0) return 0;
    const ULONG left = --publicCount_;
    if (left == 0) {
        // Copied to a local because the delete below may destroy the member before the device is
        // released. The order matters: the pool count needs pool_, and the destructor needs a
        // living device, so the reference is dropped last.
        DeviceCore* device = device_;
        device->ResourceHeld(pool_, -1);
        if (bindCount_ == 0) delete this;
        // The device may go with this reference; a still bound resource goes with it.
        device->Release();
    }
    return left;
}

void ResourceLife::Unbind() {
    if (bindCount_ > 0) --bindCount_;
    // Deletes a resource that the program let go of while it was bound, so the caller must not
    // touch it after this. No device reference is dropped, since ReleasePublic already did that.
    if (bindCount_ == 0 && publicCount_ == 0) delete this;
}

namespace {

// Checks a Lock range against a buffer of `size` bytes; a size of 0 means "to the end".
HRESULT LockRange(UINT size, UINT offset, UINT length, BYTE** data, UINT* span) {
    if (!data) return D3DERR_INVALIDCALL;
    *data = nullptr;
    // A window must hold at least one byte: a pointer past the end is no use to anyone.
    if (offset >= size) return D3DERR_INVALIDCALL;
    if (length == 0) length = size - offset;
    // Compares with the space left rather than adding, since a sum could wrap: offset 40 plus
    // length 0xFFFFFFF0 gives 24, which would pass for a 100-byte buffer. The subtraction cannot
    // wrap, because offset is below size here.
    if (length > size - offset) return D3DERR_INVALIDCALL;
    *span = length;
    return D3D_OK;
}

} // namespace

HRESULT ResourceLife::DeviceInto(IDirect3DDevice8** device) const {
    if (!device) return D3DERR_INVALIDCALL;
    // The caller receives a reference of its own and must release it.
    device_->AddRef();
    *device = device_;
    return D3D_OK;
}

HRESULT BufferBytes::Lock(DeviceCore* device, UINT offsetToLock, UINT sizeToLock, BYTE** data) {
    UINT span = 0;
    const HRESULT checked = LockRange(Size(), offsetToLock, sizeToLock, data, &span);
    if (FAILED(checked)) return checked;
    // Comes after the range check, so a bad range keeps its own error, and a planned failure
    // leaves the caller's pointer null.
    if (device->Faults() && device->Faults()->lock != D3D_OK) return device->Faults()->lock;
    *data = data_.data() + offsetToLock;
    ++lockCount_;
    return D3D_OK;
}

HRESULT BufferBytes::Unlock() {
    // Locks nest, so each successful Lock needs one Unlock, and an extra Unlock is refused.
    if (lockCount_ == 0) return D3DERR_INVALIDCALL;
    --lockCount_;
    return D3D_OK;
}

// ------------------------------------------------------------------ vertex buffer

VertexBufferImpl::VertexBufferImpl(DeviceCore* device, UINT length, DWORD usage, DWORD fvf,
                                   D3DPOOL pool)
    : ResourceLife(device, pool), bytes_(length), usage_(usage), fvf_(fvf) {}

HRESULT VertexBufferImpl::GetDevice(IDirect3DDevice8** device) {
    return DeviceInto(device);
}

HRESULT VertexBufferImpl::Lock(UINT offsetToLock, UINT sizeToLock, BYTE** data, DWORD) {
    // The lock flags are ignored, so a discard request still finds the old contents.
    Touch();
    return bytes_.Lock(Device(), offsetToLock, sizeToLock, data);
}

HRESULT VertexBufferImpl::Unlock() {
    Touch();
    return bytes_.Unlock();
}

HRESULT VertexBufferImpl::GetDesc(D3DVERTEXBUFFER_DESC* desc) {
    if (!desc) return D3DERR_INVALIDCALL;
    *desc = {D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, usage_, Pool(), Size(), fvf_};
    return D3D_OK;
}

// ------------------------------------------------------------------ index buffer

IndexBufferImpl::IndexBufferImpl(DeviceCore* device, UINT length, DWORD usage, D3DFORMAT format,
                                 D3DPOOL pool)
    : ResourceLife(device, pool), bytes_(length), usage_(usage), format_(format) {}

HRESULT IndexBufferImpl::GetDevice(IDirect3DDevice8** device) {
    return DeviceInto(device);
}

HRESULT IndexBufferImpl::Lock(UINT offsetToLock, UINT sizeToLock, BYTE** data, DWORD) {
    Touch();
    return bytes_.Lock(Device(), offsetToLock, sizeToLock, data);
}

HRESULT IndexBufferImpl::Unlock() {
    Touch();
    return bytes_.Unlock();
}

HRESULT IndexBufferImpl::GetDesc(D3DINDEXBUFFER_DESC* desc) {
    if (!desc) return D3DERR_INVALIDCALL;
    *desc = {format_, D3DRTYPE_INDEXBUFFER, usage_, Pool(), Size()};
    return D3D_OK;
}

// ------------------------------------------------------------------ texture

UINT TextureImpl::FullChainLength(UINT width, UINT height) {
    UINT levels = 1;
    // Each side halves, rounding down but not below 1, until both are 1: 8 x 2, 4 x 1, 2 x 1 and 1
    // x 1 make 4 levels.
    while (width > 1 || height > 1) {
        width = std::max(1u, width / 2);
        height = std::max(1u, height / 2);
        ++levels;
    }
    return levels;
}

TextureImpl::TextureImpl(DeviceCore* device, UINT width, UINT height, UINT levels, DWORD usage,
                         D3DFORMAT format, D3DPOOL pool)
    : ResourceLife(device, pool), usage_(usage), format_(format) {
    // The count is used as given: 0 is not expanded to a full chain here and would leave a texture
    // with no level to lock.
    levels_.resize(levels);
    for (auto& level : levels_) {
        level.width = width;
        level.height = height;
        level.texels.assign(static_cast<std::size_t>(width) * height, 0xFF000000u);
        width = std::max(1u, width / 2);
        height = std::max(1u, height / 2);
    }
}

HRESULT TextureImpl::GetDevice(IDirect3DDevice8** device) {
    return DeviceInto(device);
}

HRESULT TextureImpl::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
    if (!desc || level >= levels_.size()) return D3DERR_INVALIDCALL;
    const TextureLevel& l = levels_[level];
    *desc = {format_, D3DRTYPE_SURFACE, usage_, Pool(), l.width * l.height * 4, D3DMULTISAMPLE_NONE,
             l.width, l.height};
    return D3D_OK;
}

HRESULT TextureImpl::LockRect(UINT level, D3DLOCKED_RECT* lockedRect, const RECT* rect, DWORD) {
    if (!lockedRect || level >= levels_.size()) return D3DERR_INVALIDCALL;
    TextureLevel& l = levels_[level];
    RECT area{0, 0, static_cast<LONG>(l.width), static_cast<LONG>(l.height)};
    if (rect) {
        // Empty and inverted rectangles are refused along with those that reach outside the level.
        if (rect->left < 0 || rect->top < 0 || rect->left >= rect->right ||
            rect->top >= rect->bottom || rect->right > area.right || rect->bottom > area.bottom)
            return D3DERR_INVALIDCALL;
        area = *rect;
    }
    if (Device()->Faults() && Device()->Faults()->lock != D3D_OK) return Device()->Faults()->lock;
    // Comes after all the checks, so a refused lock neither notifies the device nor touches the
    // texture.
    Device()->TextureWriting(this);
    Touch();
    // The pitch is that of the whole level even for a partial lock. On a level 64 wide, a
    // rectangle at left 8, top 2 gets pitch 256 and starts at texel 2 * 64 + 8 = 136.
    lockedRect->Pitch = static_cast<int>(l.width * 4);
    lockedRect->pBits = l.texels.data() + static_cast<std::size_t>(area.top) * l.width + area.left;
    ++l.lockCount;
    return D3D_OK;
}

HRESULT TextureImpl::UnlockRect(UINT level) {
    // Each level counts its own locks, so unlocking one level does not end a lock on another.
    if (level >= levels_.size() || levels_[level].lockCount == 0) return D3DERR_INVALIDCALL;
    --levels_[level].lockCount;
    Touch();
    return D3D_OK;
}
