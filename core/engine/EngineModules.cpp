// Channel creation from modules: type GUID to catalogue entry to module file to
// a new channel with its default children.
#include "Engine.h"

#include "ChannelInternal.h"
#include "ChannelList.h"
#include "EngineGlobals.h"
#include "EngineInterface.h"
#include "Files.h"
#include "Kry_Channel.h"
#include "Kry_ChannelGroup.h"
#include "Kry_String.h"
#include "Module.h"

#include <cstring>
#include <mutex>
#include <string>

namespace {
using GetTypeFunction = ChannelType* (*)();
using InitDLLFunction = DllInterface* (*)();

// A module is loaded from the path recorded for it when that file exists, so
// that modules in nested folders of the channel tree load too; otherwise by
// its file name alone, which the library search (PATH first) resolves.
std::string ModuleToLoad(const char* moduleFile) {
    if (FileExists(moduleFile)) return ToPlatformPath(moduleFile);
    // At most 259 characters are copied, so the last byte of the zeroed array still ends the
    // string; a longer name is cut.
    char name[260] = {};
    std::strncpy(name, moduleFile, sizeof name - 1);
    return Kry_String::MakeFULLName(name);
}
} // namespace

// Takes a catalogue entry through three stages: its module's type is checked once, the first
// channel is created from the file, and later ones come from the remembered module handle. The
// first entry with the GUID is the one used.
Kry_Channel* Engine::InitChannelFromType(GUID type, Kry_ChannelGroup* group, bool createChildren) {
    if (!channelList) return nullptr;
    ChannelListItem* entry = nullptr;
    for (int i = 0; i < channelList->GetItemCount() && !entry; ++i) {
        ChannelListItem* item = channelList->GetItem(i);
        if (item && item->type.typeGuid == type) entry = item;
    }
    if (!entry || !entry->onDisk) return nullptr;
    if (!entry->typeChecked) {
        ChannelType checked = GetDLLType(entry->fileName.GetString());
        if (IsNullGuid(checked.typeGuid)) {
            // Marks the entry as unusable, so later requests for this type stop at the onDisk test
            // instead of loading the module again.
            entry->onDisk = false;
            return nullptr;
        }
        entry->typeChecked = true;
    }
    if (!entry->moduleHandle) {
        Kry_Channel* channel =
            CreateChannelFromDLL(entry->fileName.GetString(), group, createChildren);
        // Remembered only once a channel has come out, so after a failure the next request starts
        // from the file again. Default children of the same type, made during this call, also
        // still go through the file.
        if (channel) entry->moduleHandle = channel->dllInstance;
        return channel;
    }
    return CreateFromCachedModule(entry->moduleHandle, group, createChildren);
}

Kry_Channel* Engine::CreateChannelFromDLL(const char* moduleFile, Kry_ChannelGroup* group,
                                          bool createChildren) {
    DllInterface* object = GetDLLInstance(moduleFile);
    if (!object) return nullptr;
    auto* channel = dynamic_cast<Kry_Channel*>(object);
    // The module produced some other kind of object. Nobody else holds it yet, so it is deleted
    // here.
    if (!channel) {
        delete object;
        return nullptr;
    }
    if (channelList) channelList->CheckChannelUpdate(channel);
    return FinishChannel(channel, group, createChildren);
}

// Creates from a module that is already loaded, so it skips the file search, the entry in
// libraries and the catalogue update that CreateChannelFromDLL performs.
Kry_Channel* Engine::CreateFromCachedModule(HINSTANCE module, Kry_ChannelGroup* group,
                                            bool createChildren) {
    DllInterface* object = InstantiateFromModule(module);
    if (!object) return nullptr;
    auto* channel = dynamic_cast<Kry_Channel*>(object);
    if (!channel) {
        delete object;
        return nullptr;
    }
    return FinishChannel(channel, group, createChildren);
}

DllInterface* Engine::GetDLLInstance(const char* moduleFile) {
    if (!moduleFile || std::strlen(moduleFile) < 2) return nullptr;
    HMODULE module = LoadLibraryA(ModuleToLoad(moduleFile).c_str());
    if (!module) {
        // The error code is read first, before other calls can overwrite it.
        engineInterface->showErrorMessage("GetLastError:", static_cast<int>(GetLastError()));
        engineInterface->showErrorMessage("Engine::GetDLLInstance: Error loading DLL file:",
                                          moduleFile);
        return nullptr;
    }
    // Recorded before the factory runs, so the handle is kept even if InitDLL is absent or returns
    // null. The module stays loaded, as the channel's code lives in it.
    libraries.AddItem(module);
    return InstantiateFromModule(module);
}

DllInterface* Engine::InstantiateFromModule(HINSTANCE module) {
    if (!module) return nullptr;
    auto initDLL = GetProcAddressAs<InitDLLFunction>(module, "InitDLL");
    if (!initDLL) {
        engineInterface->showErrorMessage(
            "Engine::GetDLLInstance: Couldn't find external function InitDLL() in dll:");
        return nullptr;
    }
    DllInterface* object = nullptr;
    {
        // The globals are shared by all engines, so the lock must cover both the assignments and
        // the call; otherwise another thread could swap the module or engine in between. The lock
        // is recursive, so a factory that creates a further channel on the same thread does not
        // block itself.
        std::lock_guard<std::recursive_mutex> guard(GetFactoryLock());
        globalDllInstance = module;
        globalEngine = engineInterface;
        object = initDLL();
    }
    if (!object) return nullptr;
    // Set after the factory returns, so these values hold whatever it left there.
    // InitChannelFromType later takes the handle for its catalogue entry from dllInstance.
    object->dllInstance = module;
    object->engine = engineInterface;
    return object;
}

// Adds the channel to its group, builds its default children through InitChannelFromType, which
// comes back here for each of them, and initialises last. A child has therefore had its
// OneTimeInitialize before its parent.
Kry_Channel* Engine::FinishChannel(Kry_Channel* channel, Kry_ChannelGroup* group,
                                   bool createChildren) {
    if (group) group->AddChannel(channel);
    if (createChildren) {
        int count = channelInternal.GetChildCreationCount(channel);
        for (int position = 0; position < count; ++position) {
            ChildCreation* creation = channelInternal.GetChildCreateType(channel, position);
            if (!creation || !creation->createDefaultChild) continue;
            ChannelType childType = creation->type;
            // A specific default type, when given, takes precedence over the general type declared
            // for the position.
            if (!IsNullGuid(creation->defaultChildType))
                childType.typeGuid = creation->defaultChildType;
            // Passing createChildren on builds the whole subtree; the descent ends at channels
            // that ask for no default children.
            Kry_Channel* child = InitChannelFromType(childType.typeGuid, group, createChildren);
            if (!child) {
                engineInterface->showErrorMessage("Couldn't initialize child");
                // A child that cannot be made costs just its own position: the remaining children
                // and the parent are still completed.
                continue;
            }
            // Re-read the record: creating the child may not move it, but the
            // pointer is cheap to refresh and keeps this walk honest.
            creation = channelInternal.GetChildCreateType(channel, position);
            if (!creation) continue;
            // An empty link name leaves the child with the name it already has.
            if (creation->linkName[0]) child->SetChannelName(creation->linkName);
            channel->SetChild(child, -1, creation->requestLink);
        }
    }
    channel->OneTimeInitialize();
    return channel;
}

// Loads the module just long enough to read its type. Failure is reported through a null typeGuid,
// which InitChannelFromType tests.
ChannelType Engine::GetDLLType(const char* moduleFile) {
    ChannelType type;
    if (!moduleFile) return type;
    HMODULE module = LoadLibraryA(ModuleToLoad(moduleFile).c_str());
    if (!module) {
        engineInterface->showErrorMessage("Couldn't find DLL");
        engineInterface->showErrorMessage(moduleFile);
        return type;
    }
    // The type is copied by value before FreeLibrary, because the module's own record may vanish
    // with it.
    type = GetDLLType(module);
    FreeLibrary(module);
    // A module built for another interface version loses its GUID and so cannot be created from;
    // the name is kept for the message.
    if (type.versionInfo[1] != kChannelInterfaceVersion) {
        type.typeGuid = GUID_NULL;
        engineInterface->showErrorMessage("Channel not compatible with current version: ",
                                          type.name);
    }
    return type;
}

ChannelType Engine::GetDLLType(HINSTANCE module) {
    ChannelType type;
    if (!module) return type;
    auto getType = GetProcAddressAs<GetTypeFunction>(module, "GetType");
    if (!getType) return type;
    ChannelType* reported = getType();
    // Copies the record byte for byte, so the module must lay out ChannelType exactly as the
    // engine does.
    if (reported) std::memcpy(&type, reported, sizeof type);
    // Ends the name by force, since the text comes from the module and might fill the array
    // without a terminating zero.
    type.name[sizeof type.name - 1] = '\0';
    return type;
}
