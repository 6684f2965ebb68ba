#pragma once
// A picture on the graphics device: the channel reads an image file, keeps the decoded
// picture with its chain of smaller levels, and hands out a mipmapped device texture that
// object parts set for drawing. The file name is stored relative to the group file, the way
// group files name each other, so a project can be moved as a whole. The texture is dropped
// before every device reset and made again from the kept picture on its next use.
//
// The order of the virtual operations below is part of the interface between modules.
#include "Ixo_DX8_D3DDeviceUse.h"
#include "d3d8.h"

#include <cstdint>
#include <string>
#include <vector>

// {2F451660-0A36-49F4-839F-C740601FB1BC} "DX8 Texture".
constexpr GUID kTextureChannelGuid = {
    0x2F451660, 0x0A36, 0x49F4, {0x83, 0x9F, 0xC7, 0x40, 0x60, 0x1F, 0xB1, 0xBC}};
inline constexpr const char* kTextureChannelName = "DX8 Texture";

class ORV_EXPORT Ixo_DX8_TextureChannel : public Ixo_DX8_D3DDeviceUse {
public:
    // The longest file name the record keeps.
    static constexpr std::size_t kMaxFileNameLength = 1023;

    Ixo_DX8_TextureChannel();
    ~Ixo_DX8_TextureChannel() override;

    // The Kry_Channel record, then the file name ("TXFN").
    bool SaveChannel(KryFileSaver& saver) override;
    bool LoadChannel(KryFileLoader& loader, Kry_ChannelGroup* group) override;
    void DoDependencyInit(Kry_List* dependencies) override;

    void InvalidateDeviceObjects() override;
    void InvalidateDirectGraphics() override;

    // 1. The device texture, made on first use from the file; null without a device or when
    // the file cannot be read (which is reported once, naming the file and the channel).
    virtual IDirect3DTexture8* GetTexture();
    // 2. The file to read: absolute, or relative to the file of the channel's group (to the
    // working directory for a group without a file). Forgets the picture read before.
    virtual void SetFileName(const char* fileName);
    // 3. The file name as stored.
    virtual const char* GetFileName();
    // 4.-5. The size of the picture read (0 before reading or after a failure).
    virtual int GetWidth();
    virtual int GetHeight();
    // 6. Reads the file now (also when it was read before); false when it cannot be read.
    virtual bool Reload();

private:
    std::string ResolvedPath();
    bool ReadPicture();

    std::string fileName;
    std::vector<std::vector<std::uint32_t>> levels; // the decoded picture and its halvings
    int width = 0;
    int height = 0;
    bool readAttempted = false; // a failed read is not retried every frame
    IDirect3DTexture8* texture = nullptr; // owned reference
};
