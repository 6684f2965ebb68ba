/*
 * Keeps a list of channel types and their module files, filled from the cache file and then from a
 * walk of the channels folder. The cache comes first so that the scan can skip paths already known
 * to be on disk. Entries keep their slot numbers through the cache, so the list may have empty
 * slots and the loops over it test for null. Reading, scanning and saving are themselves done by
 * channels, which means the engine interface must still work when the destructor writes the cache.
 */
#include "ChannelList.h"

#include "EngineInterface.h"
#include "EngineInterfaceExt.h"
#include "Files.h"
#include "Ixo_DirectoryChannel.h"
#include "Ixo_FileLoaderChannel.h"
#include "Ixo_FileSaverChannel.h"
#include "Kry_Channel.h"
#include "LittleEndian.h"
#include "StateFolder.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <strings.h>

namespace {
// Bounds for what a cache file may ask for; a file beyond them is treated as
// damaged and the catalogue is rebuilt from the folder scan.
constexpr int kMaxCachedEntries = 65536;
// Folder nesting the scan follows; a deeper tree is almost surely a link cycle.
constexpr int kMaxScanDepth = 64;

// Ignores case, and a null on either side counts as different.
bool SameText(const char* a, const char* b) {
    return a && b && strcasecmp(a, b) == 0;
}

// Reads the integer of the tag just found. A block of any size but 4 is refused, and value is then
// left as it was.
bool ReadI32(Ixo_FileLoaderChannel* loader, std::int32_t* value) {
    if (loader->GetSizeDataBlock(false) != 4) return false;
    unsigned char b[4];
    if (!loader->CopyTagDataToField(b, 4)) return false;
    *value = GetInt32LE(b);
    return true;
}

template <typename T> struct ChannelDeleter {
    void operator()(T* channel) const { delete channel; }
};
template <typename T> using OwnedChannel = std::unique_ptr<T, ChannelDeleter<T>>;

// Takes over a newly made object. One of the wrong type is deleted here and gives an empty
// pointer, as null does, so callers need a single test.
template <typename T> OwnedChannel<T> Own(DllInterface* object) {
    auto* typed = dynamic_cast<T*>(object);
    if (!typed) delete object;
    return OwnedChannel<T>(typed);
}
} // namespace

ChannelList::ChannelList(EngineInterface* engine) : engineInterface(engine) {}

// Saving must come before Release, since it writes the items. Virtual calls made here reach this
// class's own versions, not those of a derived class.
ChannelList::~ChannelList() {
    SortChannelList();
    SaveChannelList();
    Release();
}

std::string ChannelList::CachePath() const {
    return EngineStateFolder(engineInterface->GetInstallDir()) + kPathSeparator + "channel.lst";
}

// Gives the fixed path of the helper modules that loading and scanning need before the catalogue
// can look up a type.
std::string ChannelList::ModulePath(const char* fileName) const {
    return std::string(engineInterface->GetInstallDir()) + kPathSeparator + "channels" +
           kPathSeparator + fileName;
}

bool ChannelList::CreateChannelList() {
    Release();
    // The result is ignored on purpose: after a missing or damaged cache the list is empty and the
    // scan below fills it.
    LoadChannelList();
    SortChannelList();
    std::string dir = std::string(engineInterface->GetInstallDir()) + kPathSeparator + "channels";
    SetChannelDir(dir.data());
    AddDirectory(channelDir, -1);
    SortChannelList();
    return true;
}

// The items are deleted one by one before the list lets go of its pointers; deleting the null of
// an empty slot does nothing.
void ChannelList::Release() {
    for (int i = 0; i < items.GetItemCount(); ++i)
        delete ListItem<ChannelListItem>(items, i);
    items.ReleaseItems();
}

// Expects the blocks in the order SaveChannelList writes them: CLCC, then CHIX, CHTY and CHFN for
// each entry, and CHDI last. Damage found on the way empties the list, so no half-read cache is
// left behind.
bool ChannelList::LoadChannelList() {
    if (!engineInterface || !engineInterface->interfaceExt) return false;
    auto loader = Own<Ixo_FileLoaderChannel>(
        engineInterface->interfaceExt->GetDLLInstance(ModulePath("fileloader.dll").c_str()));
    if (!loader) return false;
    if (!loader->LoadFile(CachePath().c_str())) return false;

    auto dropAll = [this] {
        Release();
        return false;
    };

    std::int32_t count = 0;
    // Without a CLCC block the count stays 0, and the file passes as an empty cache.
    if (loader->GetInfoIfTag("CLCC") && !ReadI32(loader.get(), &count)) return dropAll();
    if (count < 0 || count > kMaxCachedEntries) return dropAll();
    if (count == 0) return true;

    const char* installDir = engineInterface->GetInstallDir();
    for (int n = 0; n < count; ++n) {
        // A cache that ends early is damaged; what it held is not trusted.
        if (loader->GetIfEndOfFile()) return dropAll();
        auto* item = new (std::nothrow) ChannelListItem();
        if (!item) return dropAll();
        item->type = ChannelType::Zeroed();
        std::int32_t index = 0;
        bool ok = true;
        if (loader->GetInfoIfTag("CHIX")) ok = ReadI32(loader.get(), &index);
        // Every entry the catalogue writes has its type and its file name; one
        // without them (cut off, or a block missing) would live on as an entry
        // of no type that shutdown writes back, so the cache counts as damaged.
        if (ok) {
            unsigned char bytes[ChannelType::kFileSize];
            ok = loader->GetInfoIfTag("CHTY") &&
                 loader->GetSizeDataBlock(false) == ChannelType::kFileSize &&
                 loader->CopyTagDataToField(bytes, sizeof bytes);
            if (ok) item->type = ChannelType::FromBytes(bytes);
            ok = ok && !IsNullGuid(item->type.typeGuid);
        }
        if (ok) {
            char name[261] = {};
            // The name and its terminator fit 260 bytes; a longer name could not be written
            // back in a form this reader accepts.
            ok = loader->GetInfoIfTag("CHFN") && loader->CopyTagDataToField(name, 260) &&
                 strnlen(name, 260) < 260 && name[0] != '\0';
            item->fileName.SetString(name);
        }
        // The index is used as a slot number below, hence the bound. The item is not in the list
        // yet, so dropAll would not free it.
        if (!ok || index < 0 || index >= kMaxCachedEntries) {
            delete item;
            return dropAll();
        }
        // An entry whose file is gone stays in the list with onDisk false.
        if (const char* file = item->fileName.GetString(); file && *file) {
            // Relative names count from the install directory.
            std::string path = ToPlatformPath(file);
            if (path[0] != '/') path = std::string(installDir) + kPathSeparator + path;
            item->onDisk = FileExists(path.c_str());
        }
        item->index = index;
        // When two entries carry the same index the later one wins; the earlier is deleted before
        // its slot is overwritten.
        delete ListItem<ChannelListItem>(items, index);
        items.SetItem(item, index);
    }

    // The entries belong to one install directory, so a different one discards them all. A cache
    // without this block is accepted.
    if (loader->GetInfoIfTag("CHDI")) {
        char stored[261] = {};
        if (!loader->CopyTagDataToField(stored, 260)) return dropAll();
        if (!SameText(stored, installDir)) return dropAll();
    }
    return true;
}

// Adds the modules of this folder first, then descends into its subfolders. Where two files report
// the same type GUID, the one met first is kept, because AddItem refuses the second.
void ChannelList::AddDirectory(char* directory, int depth) {
    if (!directory || !engineInterface || !engineInterface->interfaceExt) return;
    // The depth argument is carried along unchanged; the scan's own nesting
    // is what is bounded.
    static thread_local int nesting = 0;
    if (nesting >= kMaxScanDepth) return;
    // Each level has a lister of its own, since its names are still being walked while the nested
    // calls read other folders.
    auto lister = Own<Ixo_DirectoryChannel>(
        engineInterface->interfaceExt->GetDLLInstance(ModulePath("Directory.dll").c_str()));
    if (!lister) return;
    lister->SetFileExtension("DLL");
    std::string pattern = std::string(directory) + kPathSeparator + "*.*";
    lister->ReadDirectory(pattern.c_str());

    for (int i = 0; i < lister->GetFileCount(); ++i) {
        const char* name = lister->GetFileName(i);
        if (!name) continue;
        std::string path = std::string(directory) + kPathSeparator + name;
        bool known = false;
        // A path already listed as on disk is skipped, which saves asking its module for the type
        // again.
        for (int j = 0; j < items.GetItemCount() && !known; ++j) {
            auto* item = ListItem<ChannelListItem>(items, j);
            known = item && item->onDisk && SameText(item->fileName.GetString(), path.c_str());
        }
        if (known) continue;
        // A null type GUID means the file gave no channel type, so it is passed over.
        ChannelType type = engineInterface->interfaceExt->GetDLLType(path.c_str());
        if (IsNullGuid(type.typeGuid)) continue;
        auto* item = new (std::nothrow) ChannelListItem();
        if (!item) continue;
        item->fileName.SetString(path.c_str());
        item->type = type;
        item->onDisk = true;
        item->typeChecked = true;
        // A refused item still belongs to this function and is deleted here.
        if (!AddItem(item)) delete item;
    }

    for (int j = 0; j < lister->GetDirectoryCount(); ++j) {
        const char* name = lister->GetDirectoryName(j);
        // Following these two would scan the same folder again or climb out of the tree.
        if (!name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        std::string sub = std::string(directory) + kPathSeparator + name;
        ++nesting;
        AddDirectory(sub.data(), depth);
        --nesting;
    }
}

// The list owns the item only when this returns true; on false the caller must delete it. A type
// GUID already present is refused, and index is set to the slot the list chose.
bool ChannelList::AddItem(ChannelListItem* item) {
    if (!item) return false;
    if (GetItem(item->type.typeGuid)) return false;
    int slot = items.AddItemOrNULL(item);
    if (slot < 0) return false;
    item->index = slot;
    return true;
}

// Registers one module file, or updates the entry of the same type in place, so that its slot and
// address stay the same. The returned item remains owned by the list.
ChannelListItem* ChannelList::AddItemFromFile(char* moduleFile) {
    if (!engineInterface || !engineInterface->interfaceExt) return nullptr;
    ChannelType type = engineInterface->interfaceExt->GetDLLType(moduleFile);
    if (IsNullGuid(type.typeGuid)) {
        engineInterface->showErrorMessage("ChannelList::AddItemFromFile: Could not get the "
                                          "channeltype from the downloaded channel");
        return nullptr;
    }
    ChannelListItem* item = GetItem(type.typeGuid);
    bool fresh = item == nullptr;
    if (fresh) item = new (std::nothrow) ChannelListItem();
    if (!item) return nullptr;
    item->fileName.SetString(moduleFile);
    item->type = type;
    item->onDisk = true;
    item->typeChecked = true;
    item->reserved = 0;
    if (fresh && !AddItem(item)) {
        delete item;
        return nullptr;
    }
    return item;
}

ChannelListItem* ChannelList::GetItem(GUID type) {
    for (int i = 0; i < items.GetItemCount(); ++i) {
        auto* item = ListItem<ChannelListItem>(items, i);
        if (item && item->type.typeGuid == type) return item;
    }
    return nullptr;
}

ChannelListItem* ChannelList::GetItem(int index) {
    return ListItem<ChannelListItem>(items, index);
}
int ChannelList::GetItemCount() {
    return items.GetItemCount();
}

// False both for an unknown type and for a known one whose file was not found.
bool ChannelList::GetOnDisk(GUID type) {
    ChannelListItem* item = GetItem(type);
    return item && item->onDisk;
}

// An unknown type gives a default-constructed record, not an error.
ChannelType ChannelList::GetChannelType(GUID type) {
    ChannelListItem* item = GetItem(type);
    return item ? item->type : ChannelType();
}

// Gives the weight of one hex digit, with position counted from the right: 'A' at position 2 is 10
// * 256 = 2560. Characters other than 0-9 and A-F count as 0.
unsigned long ChannelList::Char2Hex(char digit, int position) {
    int value = 0;
    if (digit >= '0' && digit <= '9')
        value = digit - '0';
    else if (digit >= 'A' && digit <= 'F')
        value = digit - 'A' + 10;
    double product = value * std::pow(16.0, position);
    // Converting a double outside the integer's range is undefined, so such products give 0: 'F'
    // at position 8 is over the limit. The negated test also catches NaN, which 0 times infinity
    // yields for a huge position.
    if (!(product >= 0.0) || product >= 4294967296.0) return 0;
    return static_cast<unsigned long>(static_cast<std::uint32_t>(product));
}

// Keeps at most 259 characters and the terminator. memmove allows the argument to point into
// channelDir itself.
void ChannelList::SetChannelDir(char* directory) {
    if (!directory) return;
    std::size_t length = strnlen(directory, sizeof channelDir - 1);
    std::memmove(channelDir, directory, length);
    channelDir[length] = '\0';
}

// Brings the entry up to date when a live channel reports another version than the catalogue
// holds. Both the type and the base type must match.
void ChannelList::CheckChannelUpdate(Kry_Channel* channel) {
    if (!channel || !engineInterface || !engineInterface->interfaceExt) return;
    ChannelType type = channel->GetChannelType();
    if (IsNullGuid(type.typeGuid)) return;
    for (int i = 0; i < items.GetItemCount(); ++i) {
        auto* item = ListItem<ChannelListItem>(items, i);
        if (!item || item->type.typeGuid != type.typeGuid ||
            item->type.baseTypeGuid != type.baseTypeGuid)
            continue;
        // The whole record is read again from the module the channel came from, not just its
        // version numbers.
        if (std::memcmp(item->type.versionInfo, type.versionInfo, sizeof type.versionInfo) != 0)
            item->type = engineInterface->interfaceExt->GetDLLType(channel->dllInstance);
    }
}

void ChannelList::SetVersionInfo(GUID type, const int versionInfo[3]) {
    ChannelListItem* item = GetItem(type);
    if (!item || !versionInfo) return;
    for (int i = 0; i < 3; ++i)
        item->type.versionInfo[i] = versionInfo[i];
}

// The saver is created by type, not by a fixed path as the loader is, so the catalogue must still
// be filled when this runs.
bool ChannelList::SaveChannelList() {
    if (!engineInterface) return false;
    Kry_Channel* channel =
        engineInterface->InitChannelFromType(kFileSaverChannelGuid, nullptr, false);
    auto saver = Own<Ixo_FileSaverChannel>(channel);
    if (!saver) return false;
    if (!saver->OpenSaveFile(CachePath().c_str(), false)) return false;

    auto block = [&](const char* tag, const void* data, DWORD size) {
        saver->SaveTag(tag);
        saver->SaveBlockSize(size);
        saver->SaveDataToFile(data, size);
    };
    auto intBlock = [&](const char* tag, std::int32_t value) {
        unsigned char bytes[4];
        PutInt32LE(bytes, value);
        block(tag, bytes, 4);
    };

    // Empty slots are left out of the count, because the reader expects exactly that many entries.
    // With 5 slots of which 2 are empty, CLCC is 3 and each CHIX still names the original slot.
    int count = 0;
    for (int i = 0; i < items.GetItemCount(); ++i)
        if (items.GetItem(i)) ++count;
    intBlock("CLCC", count);
    for (int i = 0; i < items.GetItemCount(); ++i) {
        auto* item = ListItem<ChannelListItem>(items, i);
        if (!item) continue;
        intBlock("CHIX", item->index);
        unsigned char type[ChannelType::kFileSize];
        item->type.ToBytes(type);
        block("CHTY", type, sizeof type);
        const char* file = item->fileName.GetString();
        if (file) {
            // The terminator is stored too, as the reader looks for it within 260 bytes.
            block("CHFN", file, static_cast<DWORD>(std::strlen(file) + 1));
        } else {
            // The reader drops the whole cache over an entry without a name, so an item that has
            // none gets this text.
            char saveError[20] = "Save Error";
            block("CHFN", saveError, sizeof saveError);
        }
    }
    // Written as a full 260 bytes padded with zeros; copying one less keeps the last byte as
    // terminator.
    char dir[260] = {};
    std::strncpy(dir, engineInterface->GetInstallDir(), sizeof dir - 1);
    block("CHDI", dir, sizeof dir);
    return saver->CloseSaveFile();
}
