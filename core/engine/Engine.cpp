// Engine lifecycle, tree count, events, window messages, the settings store,
// file translation and public channel request bookkeeping.
#include "Engine.h"

#include "ChannelInternal.h"
#include "ChannelList.h"
#include "EngineGlobals.h"
#include "EngineInterface.h"
#include "Environment.h"
#include "Files.h"
#include "Ixo_TranslatorChannel.h"
#include "KryFileLoader.h"
#include "Kry_Channel.h"
#include "Kry_ChannelGroup.h"
#include "Kry_Tread.h"
#include "Module.h"
#include "Registry.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace {
struct EventRecord {
    Kry_Channel* channel;
    int eventId;
};

struct RequestRecord {
    Kry_Channel* requester;
    int requestIndex;
};

void CopyCut(char* field, std::size_t fieldSize, const char* text) {
    std::size_t length = strnlen(text, fieldSize - 1);
    std::memcpy(field, text, length);
    field[length] = '\0';
}
} // namespace

Engine::Engine(EngineInterface* e) : engineInterface(e) {}

void Engine::Attach() {
    uniqueGroup = new (std::nothrow) Kry_ChannelGroup(engineInterface);
    channelList = new (std::nothrow) ChannelList(engineInterface);
}

Engine::~Engine() {
    // A group that outlives the engine no longer reads its count.
    for (Kry_ChannelGroup* group : frameCountKeepers)
        group->EngineGone();
    // Release normally ran first; whatever is left is dropped without calling
    // into channel modules that may be gone.
    for (int i = 0; i < eventEntries.GetItemCount(); ++i)
        delete ListItem<EventRecord>(eventEntries, i);
    ReleaseChannelRequests();
}

bool Engine::InitEngine(HINSTANCE hostInstance, const char* className) {
    instance = hostInstance;
    if (className) CopyCut(engineClassName, sizeof engineClassName, className);

    // Modules are loaded by file name alone, so the channel and library
    // folders must be on PATH for the loader to find them.
    // A folder already listed is not added again; an empty PATH gets no empty
    // entry, which would stand for the current folder.
    std::string path;
    GetEnvironmentString("PATH", &path);
    std::string added;
    for (const char* folder : {"channels", "3rd"}) {
        std::string dir = std::string(installDir) + kPathSeparator + folder;
        if (PathListHasEntry(path, dir)) continue;
        if (!added.empty()) added += kPathListSeparator;
        added += dir;
    }
    if (!added.empty()) {
        std::string extended = path.empty() ? added : added + kPathListSeparator + path;
        SetEnvironmentVariableA("PATH", extended.c_str());
    }

    if (channelList) {
        std::string channelDir = std::string(installDir) + kPathSeparator + "channels";
        channelList->SetChannelDir(channelDir.data());
        channelList->CreateChannelList();
    }
    initialised = true;
    return true;
}

void Engine::Release() {
    released = true;
    if (engineInterface)
        engineInterface->showErrorMessage("Libraries loaded : ", libraries.GetItemCount());
    initialised = false;
    currentEvent = kEventShutdown;

    for (int i = 0; i < threads.GetItemCount(); ++i)
        if (auto* tread = ListItem<Kry_Tread>(threads, i)) tread->ExitThread();

    for (int i = 0; i < groups.GetItemCount(); ++i)
        DeleteChannelGroup(i);
    groups.ReleaseItems();

    ReleaseChannelRequests();

    delete channelList;
    channelList = nullptr;

    delete uniqueGroup;
    uniqueGroup = nullptr;

    // Closing a thread whose body finished removes it from the table, so the
    // walk keeps its own copy of the table.
    int abandonedBefore = Kry_Tread::GetAbandonedBodyCount();
    int threadCount = threads.GetItemCount();
    Kry_Tread** pending = new (std::nothrow) Kry_Tread*[threadCount > 0 ? threadCount : 1];
    if (pending) {
        for (int i = 0; i < threadCount; ++i)
            pending[i] = ListItem<Kry_Tread>(threads, i);
        for (int i = 0; i < threadCount; ++i) {
            if (!pending[i]) continue;
            pending[i]->CloseTread();
            for (int j = 0; j < threads.GetItemCount(); ++j) {
                if (threads.GetItem(j) == pending[i]) {
                    threads.SetItem(nullptr, j);
                    delete pending[i];
                    break;
                }
            }
        }
        delete[] pending;
    }
    threads.ReleaseItems();

    {
        // A channel made later outside InitDLL (by a host, say) takes these
        // two as its module and engine: they must not name what goes away.
        std::lock_guard<std::recursive_mutex> guard(GetFactoryLock());
        for (int i = 0; i < libraries.GetItemCount(); ++i)
            if (globalDllInstance == libraries.GetItem(i)) globalDllInstance = nullptr;
        if (globalEngine == engineInterface) globalEngine = nullptr;
    }

    // A thread that could not be stopped may still run code of a module;
    // unloading the modules would pull that code from under it.
    if (Kry_Tread::GetAbandonedBodyCount() != abandonedBefore) {
        libraries.ReleaseItems();
        return;
    }
    for (int i = libraries.GetItemCount() - 1; i >= 0; --i)
        FreeLibrary(static_cast<HMODULE>(libraries.GetItem(i)));
    libraries.ReleaseItems();
}

void Engine::SetInstallDir(const char* directory) {
    if (directory) CopyCut(installDir, sizeof installDir, directory);
}

void Engine::SetOrvaneRegKey(const char* key) {
    if (key) CopyCut(regKey, sizeof regKey, key);
}

void Engine::SetWindowHandle(HWND window) {
    if (window) windowHandle = window;
}

void Engine::IncreaseTreeCount() {
    treeCalculateCount = treeCalculateCount < kTreeCountLimit ? treeCalculateCount + 1 : 0;
    FrameCountChanged();
    if (uniqueGroup) uniqueGroup->IncreaseTreeCount();
    FireEvent(0, 0);
}

void Engine::KeepFrameCountOf(Kry_ChannelGroup* group, bool keep) {
    std::lock_guard<std::mutex> lock(frameCountMutex);
    if (keep) {
        frameCountKeepers.push_back(group);
        group->EngineFrameCountChanged();
    } else {
        std::erase(frameCountKeepers, group);
    }
}

void Engine::FrameCountChanged() {
    std::lock_guard<std::mutex> lock(frameCountMutex);
    for (Kry_ChannelGroup* group : frameCountKeepers)
        group->EngineFrameCountChanged();
}

void Engine::FireEvent(int eventId, DWORD_PTR parameter) {
    if (currentEvent == kEventShutdown) return;
    currentEvent = eventId;
    // The count is read again on every step: a subscriber may subscribe
    // further channels, which are reached in this same walk.
    for (int i = 0; i < eventEntries.GetItemCount(); ++i) {
        auto* record = ListItem<EventRecord>(eventEntries, i);
        if (record && record->eventId == eventId && record->channel)
            record->channel->DoEvent(eventId, parameter);
    }
}

void Engine::AddChannelToEvent(Kry_Channel* channel, int eventId) {
    if (!channel || eventId < 0) return;
    auto* record = new (std::nothrow) EventRecord{channel, eventId};
    if (record && eventEntries.AddItem(record) < 0) delete record;
}

void Engine::RemoveChannelFromEvent(Kry_Channel* channel, int eventId) {
    if (!channel) return;
    for (int i = 0; i < eventEntries.GetItemCount();) {
        auto* record = ListItem<EventRecord>(eventEntries, i);
        if (record && record->channel == channel && record->eventId == eventId) {
            eventEntries.RemoveItem(i);
            delete record;
        } else {
            ++i;
        }
    }
}

void Engine::ProcessWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    lastMessage = {message, wParam, lParam};
    FireEvent(1, reinterpret_cast<DWORD_PTR>(&lastMessage));
}

bool Engine::SetRegData(const char* valueName, const char* value) {
    if (!value) return false;
    if (RegistryCreateKey(regKey) != RegistryStatus::Ok) return false;
    return RegistrySetValue(regKey, valueName, REG_SZ, value,
                            static_cast<DWORD>(std::strlen(value))) == RegistryStatus::Ok;
}

bool Engine::GetRegData(const char* valueName, char* buffer, int bufferSize) {
    if (!buffer || bufferSize <= 0 || !RegistryKeyExists(regKey)) return false;
    char data[1200] = {};
    DWORD type = REG_NONE;
    DWORD size = sizeof data;
    if (RegistryQueryValue(regKey, valueName, &type, data, &size) != RegistryStatus::Ok)
        return false;
    if (type != REG_SZ || size > static_cast<DWORD>(bufferSize)) return false;
    std::size_t length = strnlen(data, size < sizeof data ? size : sizeof data);
    if (length > static_cast<std::size_t>(bufferSize - 1))
        length = static_cast<std::size_t>(bufferSize - 1);
    std::memcpy(buffer, data, length);
    buffer[length] = '\0';
    return true;
}

void Engine::TranslateFile(KryFileLoader* loader) {
    if (!loader) return;
    // Layers are bounded: a hostile file could otherwise unpack to itself.
    for (int layer = 0; layer < kMaxTranslationLayers && loader->CheckHeader("MRKF", false);
         ++layer) {
        loader->CheckHeader("MRKF", true);
        unsigned char guidBytes[16] = {};
        if (loader->GetSizeDataBlock(false) != 16 || !loader->CopyTagDataToField(guidBytes, 16))
            return;
        GUID type = GuidFromBytes(guidBytes);
        Kry_Channel* channel = InitChannelFromType(type, nullptr, false);
        auto* translator = dynamic_cast<Ixo_TranslatorChannel*>(channel);
        if (!translator) {
            delete channel;
            return;
        }
        bool translated = translator->Translate(loader);
        delete translator;
        // A translator that could not unpack its layer leaves the header in
        // place; stop instead of asking it again forever.
        if (!translated) return;
    }
}

bool Engine::AddChannelRequest(int requestIndex, Kry_Channel* requester) {
    auto* record = new (std::nothrow) RequestRecord{requester, requestIndex};
    if (!record) return false;
    channelRequests.AddItemOrNULL(record);
    return true;
}

void Engine::CheckChannelRequest(Kry_ChannelGroup* group, int index, Kry_Channel* channel) {
    if (!group || !channel) return;
    for (int i = 0; i < channelRequests.GetItemCount(); ++i) {
        auto* record = ListItem<RequestRecord>(channelRequests, i);
        if (!record) continue;
        if (channelInternal.CheckPublicChannelRequest(record->requester, channel, index,
                                                      group->GetPoolName())) {
            channelRequests.SetItem(nullptr, i);
            delete record;
        }
    }
}

void Engine::CheckPublicCallChannelRemoval(Kry_Channel* channel) {
    for (int i = 0; i < channelRequests.GetItemCount(); ++i) {
        auto* record = ListItem<RequestRecord>(channelRequests, i);
        if (record && record->requester == channel) {
            channelRequests.SetItem(nullptr, i);
            delete record;
        }
    }
}

void Engine::ReleaseChannelRequests() {
    for (int i = 0; i < channelRequests.GetItemCount(); ++i)
        delete ListItem<RequestRecord>(channelRequests, i);
    channelRequests.ReleaseItems();
}
