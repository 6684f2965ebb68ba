/*
 * Keeps a texture in three stages: a file name, the picture's mipmap levels in memory, and a
 * Direct3D texture made from them. SetFileName only stores the name and drops the later stages;
 * the first GetTexture with a device reads the file through ReadPicture and creates the texture.
 * readAttempted limits this to one read per name, so a missing file is reported once and not on
 * each call. Losing the device drops only the texture, which the next GetTexture rebuilds from
 * levels without reading the file.
 */
#include "Ixo_DX8_TextureChannel.h"

#include "BaseTypes.h"
#include "ChannelModule.h"
#include "EngineInterface.h"
#include "FilePathFind.h"
#include "ImageFile.h"
#include "Ixo_DX8_DirectGraphicsChannel.h"
#include "Kry_ChannelGroup.h"
#include "KryFileLoader.h"
#include "KryFileSaver.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr const char* kFileNameTag = "TXFN";

// Accepts both kinds of slash and drive letters, since names may come from files made on Windows.
// An empty name counts as relative.
bool IsAbsolute(const std::string& path) {
    if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return true;
    return path.size() >= 2 && path[1] == ':'; // a drive path
}

} // namespace

Ixo_DX8_TextureChannel::Ixo_DX8_TextureChannel() {
    SetChannelName(kTextureChannelName);
}

Ixo_DX8_TextureChannel::~Ixo_DX8_TextureChannel() {
    if (texture) texture->Release();
}

void Ixo_DX8_TextureChannel::DoDependencyInit(Kry_List* dependencies) {
    AddChannelGuidDepend(kDeviceUseChannelGuid, dependencies);
}

void Ixo_DX8_TextureChannel::InvalidateDeviceObjects() {
    if (texture) texture->Release();
    // Cleared so that GetTexture makes a new texture and the destructor does not release the old
    // one twice.
    texture = nullptr;
    Ixo_DX8_D3DDeviceUse::InvalidateDeviceObjects();
}

void Ixo_DX8_TextureChannel::InvalidateDirectGraphics() {
    InvalidateDeviceObjects();
    Ixo_DX8_D3DDeviceUse::InvalidateDirectGraphics();
}

// A null name clears the channel. Nothing is read here, so a wrong name shows up only at the next
// GetTexture or Reload.
void Ixo_DX8_TextureChannel::SetFileName(const char* name) {
    std::string value = name ? name : "";
    if (value.size() > kMaxFileNameLength) value.resize(kMaxFileNameLength);
    fileName = value;
    levels.clear();
    width = height = 0;
    readAttempted = false;
    InvalidateDeviceObjects();
    SetTimeStamp();
}

const char* Ixo_DX8_TextureChannel::GetFileName() {
    return fileName.c_str();
}

// The width of the picture as read, even if the texture starts at a smaller level; 0 until a read
// succeeds. Asking for it does not start a read.
int Ixo_DX8_TextureChannel::GetWidth() {
    return width;
}

int Ixo_DX8_TextureChannel::GetHeight() {
    return height;
}

// A relative name is completed from the location of the group's file. Without a group file it is
// returned as it is and so depends on the working directory.
std::string Ixo_DX8_TextureChannel::ResolvedPath() {
    if (IsAbsolute(fileName)) return fileName;
    const char* groupFile = GetChannelGroup() ? GetChannelGroup()->GetChannelGroupFileName() : nullptr;
    if (!groupFile || !*groupFile) return fileName;
    FilePathFind paths(engine);
    paths.SetSourcePath(groupFile);
    const char* complete = paths.GetCompleteFilePath(fileName.c_str());
    return complete ? complete : fileName;
}

bool Ixo_DX8_TextureChannel::ReadPicture() {
    // Set before anything can fail, so that a failed read counts as an attempt too.
    readAttempted = true;
    levels.clear();
    width = height = 0;
    if (fileName.empty()) return false;
    const std::string path = ResolvedPath();
    orvimage::Image image;
    std::string error;
    if (!orvimage::LoadImageFile(path, &image, &error)) {
        if (engine) {
            const std::string text = "Ixo_DX8_TextureChannel: couldn't read the texture \"" +
                                     path + "\" of channel \"" +
                                     (GetChannelName() ? GetChannelName() : "") + "\": " + error;
            engine->showErrorMessage(text.c_str());
        }
        return false;
    }
    // Taken before image is moved into MakeMipChain.
    width = image.width;
    height = image.height;
    // Only the pixels are kept. The size of a level follows from width and height by repeated
    // halving, so GetTexture must halve exactly as MakeMipChain does.
    for (orvimage::Image& level : orvimage::MakeMipChain(std::move(image)))
        levels.push_back(std::move(level.pixels));
    return true;
}

// Reads again whatever readAttempted says, which picks up a changed file. True means the picture
// was read; the texture itself is made by the next GetTexture.
bool Ixo_DX8_TextureChannel::Reload() {
    InvalidateDeviceObjects();
    return ReadPicture();
}

// The channel keeps the reference and adds none for the caller. The pointer holds until the name
// changes, Reload runs or the device objects are invalidated.
IDirect3DTexture8* Ixo_DX8_TextureChannel::GetTexture() {
    if (texture) return texture;
    if (!directGraphics) return nullptr;
    IDirect3DDevice8* device = directGraphics->GetDirect3dDevice();
    if (!device) return nullptr;
    // levels stays empty after a failed read, so later calls leave at the next check.
    if (!readAttempted) ReadPicture();
    if (levels.empty()) return nullptr;

    // A picture larger than the device takes starts at the first level that fits.
    const D3DCAPS8 caps = directGraphics->GetDeviceCaps();
    // A device that reports 0 as its limit is taken to allow 4096.
    const int maxWidth = caps.MaxTextureWidth ? static_cast<int>(caps.MaxTextureWidth) : 4096;
    const int maxHeight = caps.MaxTextureHeight ? static_cast<int>(caps.MaxTextureHeight) : 4096;
    std::size_t first = 0;
    int levelWidth = width, levelHeight = height;
    // With a limit of 4096, an 8192 x 2048 picture starts at level 1, 4096 x 1024, and 13 of its
    // 14 levels are used. The first condition always leaves at least one level.
    while (first + 1 < levels.size() && (levelWidth > maxWidth || levelHeight > maxHeight)) {
        levelWidth = std::max(1, levelWidth / 2);
        levelHeight = std::max(1, levelHeight / 2);
        ++first;
    }
    const UINT count = static_cast<UINT>(levels.size() - first);
    IDirect3DTexture8* made = nullptr;
    if (FAILED(device->CreateTexture(static_cast<UINT>(levelWidth), static_cast<UINT>(levelHeight),
                                     count, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &made)) ||
        !made) {
        if (engine)
            engine->showErrorMessage("Ixo_DX8_TextureChannel: couldn't create the texture of",
                                     GetChannelName() ? GetChannelName() : "");
        readAttempted = true;
        levels.clear(); // not tried again every frame; Reload tries again
        return nullptr;
    }
    // Tracks the size of each level in step with the halving in MakeMipChain; w is also the row
    // length used to index texels.
    int w = levelWidth, h = levelHeight;
    for (UINT level = 0; level < count; ++level) {
        const std::vector<std::uint32_t>& texels = levels[first + level];
        D3DLOCKED_RECT locked{};
        if (SUCCEEDED(made->LockRect(level, &locked, nullptr, 0))) {
            // The locked memory may have a pitch wider than w * 4 bytes, so each row is copied on
            // its own.
            for (int y = 0; y < h; ++y)
                std::memcpy(static_cast<unsigned char*>(locked.pBits) +
                                static_cast<std::size_t>(y) * static_cast<std::size_t>(locked.Pitch),
                            &texels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w)],
                            static_cast<std::size_t>(w) * 4);
            made->UnlockRect(level);
        }
        w = std::max(1, w / 2);
        h = std::max(1, h / 2);
    }
    texture = made;
    deviceObjectsValid = true;
    return texture;
}

bool Ixo_DX8_TextureChannel::SaveChannel(KryFileSaver& saver) {
    if (!Kry_Channel::SaveChannel(saver)) return false;
    std::string stored = fileName;
    // An absolute name is stored relative to the group's file, as group files refer to
    // each other.
    const char* groupFile = GetChannelGroup() ? GetChannelGroup()->GetChannelGroupFileName() : nullptr;
    if (IsAbsolute(stored) && groupFile && *groupFile) {
        FilePathFind paths(engine);
        paths.SetSourcePath(groupFile);
        // Without a relative form the absolute name is saved. Only the local copy changes;
        // fileName stays as it was set.
        if (const char* relative = paths.GetValidRelativeDir(stored.c_str())) stored = relative;
    }
    // Written without a terminator, and also for an empty name, as a block of size 0.
    saver.SaveBlock(kFileNameTag, stored.data(), static_cast<DWORD>(stored.size()));
    return true;
}

bool Ixo_DX8_TextureChannel::LoadChannel(KryFileLoader& loader, Kry_ChannelGroup* group) {
    if (!Kry_Channel::LoadChannel(loader, group)) return false;
    if (!loader.GetInfoIfTag(kFileNameTag)) {
        // Clears a name the channel may have held before loading.
        SetFileName(nullptr);
        return true;
    }
    // The size is checked before anything is allocated for it.
    const DWORD size = loader.GetSizeDataBlock(false);
    if (size <= kMaxFileNameLength) {
        // The extra byte ends the text, since the block holds none: a 5-byte name gets a 6-byte
        // buffer.
        std::vector<char> bytes(static_cast<std::size_t>(size) + 1, '\0');
        // A zero byte inside the name would silently cut it in SetFileName, so such a block counts
        // as damaged.
        if (loader.CopyTagDataToField(bytes.data(), size) &&
            std::memchr(bytes.data(), '\0', size) == nullptr) {
            SetFileName(bytes.data());
            return true;
        }
    }
    // A damaged name leaves the channel without a texture but still returns true, so it does not
    // count as a failed load.
    SetFileName(nullptr);
    if (engine)
        engine->showErrorMessage("Ixo_DX8_TextureChannel::LoadChannel: the file name block is "
                                 "damaged or too long",
                                 GetChannelName() ? GetChannelName() : "");
    return true;
}

ORV_CHANNEL_MODULE(Ixo_DX8_TextureChannel, kTextureChannelName, kTextureChannelGuid,
                   kDeviceUseChannelGuid, 0)
