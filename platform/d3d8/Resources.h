#pragma once
// The vertex buffers, index buffers and textures that both backends hand out. They live in
// ordinary memory; a resource keeps its device alive while the program holds a reference, and
// the device keeps a bound resource alive until it is unbound.
#include "d3d8.h"

#include <cstdint>
#include <memory>
#include <vector>

class DeviceCore;

// Reference counting shared by the three resource kinds. The public count belongs to the
// program; `bindCount_` counts the device slots that point at the resource.
class ResourceLife {
public:
    ResourceLife(DeviceCore* device, D3DPOOL pool);
    virtual ~ResourceLife();

    ULONG AddPublic();
    ULONG ReleasePublic();
    void Bind() { ++bindCount_; }
    void Unbind();
    DeviceCore* Device() const { return device_; }
    D3DPOOL Pool() const { return pool_; }
    // GetDevice of every resource kind: hands out the device with a reference.
    HRESULT DeviceInto(IDirect3DDevice8** device) const;

    // A number no other resource of the process ever has, and one that changes whenever the
    // program may have written the contents (every lock), so that a backend keeping copies in
    // graphics memory knows when to refresh them.
    std::uint64_t Serial() const { return serial_; }
    std::uint64_t Revision() const { return revision_; }
    void Touch() { ++revision_; }

private:
    DeviceCore* device_;
    std::uint64_t serial_;
    std::uint64_t revision_ = 0;
    D3DPOOL pool_;
    ULONG publicCount_ = 1;
    ULONG bindCount_ = 0;
};

// The bytes of a vertex or index buffer and the bookkeeping of their locks.
class BufferBytes {
public:
    explicit BufferBytes(UINT length) : data_(length) {}
    HRESULT Lock(DeviceCore* device, UINT offsetToLock, UINT sizeToLock, BYTE** data);
    HRESULT Unlock();
    const BYTE* Data() const { return data_.data(); }
    UINT Size() const { return static_cast<UINT>(data_.size()); }

private:
    std::vector<BYTE> data_;
    int lockCount_ = 0;
};

class VertexBufferImpl final : public IDirect3DVertexBuffer8, public ResourceLife {
public:
    VertexBufferImpl(DeviceCore* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool);

    ULONG AddRef() override { return AddPublic(); }
    ULONG Release() override { return ReleasePublic(); }
    HRESULT GetDevice(IDirect3DDevice8** device) override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
    HRESULT Lock(UINT offsetToLock, UINT sizeToLock, BYTE** data, DWORD flags) override;
    HRESULT Unlock() override;
    HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) override;

    const BYTE* Data() const { return bytes_.Data(); }
    UINT Size() const { return bytes_.Size(); }

private:
    BufferBytes bytes_;
    DWORD usage_;
    DWORD fvf_;
};

class IndexBufferImpl final : public IDirect3DIndexBuffer8, public ResourceLife {
public:
    IndexBufferImpl(DeviceCore* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool);

    ULONG AddRef() override { return AddPublic(); }
    ULONG Release() override { return ReleasePublic(); }
    HRESULT GetDevice(IDirect3DDevice8** device) override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_INDEXBUFFER; }
    HRESULT Lock(UINT offsetToLock, UINT sizeToLock, BYTE** data, DWORD flags) override;
    HRESULT Unlock() override;
    HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) override;

    const BYTE* Data() const { return bytes_.Data(); }
    UINT Size() const { return bytes_.Size(); }
    D3DFORMAT Format() const { return format_; }

private:
    BufferBytes bytes_;
    DWORD usage_;
    D3DFORMAT format_;
};

// One level of a texture: 32-bit pixels, rows packed.
struct TextureLevel {
    UINT width = 0;
    UINT height = 0;
    std::vector<std::uint32_t> texels;
    int lockCount = 0;
};

class TextureImpl final : public IDirect3DTexture8, public ResourceLife {
public:
    TextureImpl(DeviceCore* device, UINT width, UINT height, UINT levels, DWORD usage,
                D3DFORMAT format, D3DPOOL pool);

    ULONG AddRef() override { return AddPublic(); }
    ULONG Release() override { return ReleasePublic(); }
    HRESULT GetDevice(IDirect3DDevice8** device) override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
    DWORD GetLevelCount() override { return static_cast<DWORD>(levels_.size()); }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* lockedRect, const RECT* rect,
                     DWORD flags) override;
    HRESULT UnlockRect(UINT level) override;

    const std::vector<TextureLevel>& Levels() const { return levels_; }
    bool HasAlpha() const { return format_ == D3DFMT_A8R8G8B8; }

    // Number of levels of a full chain down to 1 x 1.
    static UINT FullChainLength(UINT width, UINT height);

private:
    std::vector<TextureLevel> levels_;
    DWORD usage_;
    D3DFORMAT format_;
};
