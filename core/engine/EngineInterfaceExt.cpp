/*
 * Connects the host's and the channels' extended calls to the engine implementation, which is
 * looked up through the engine interface on each call. SetEngineInterface has to come first, since
 * it supplies both that link and the project loader; without them the operations return fallbacks
 * or do nothing. A project is read by InitializeORVFile, its first group is loaded by
 * GetORVStartGroup, and UpdateChannelTree then runs whichever group SetStartGroup selected. Debug
 * texts, call tracking and the translation of a channel's buffer are handled here and not merely
 * forwarded.
 */
#include "EngineInterfaceExt.h"

#include "ChannelList.h"
#include "ChannelTypeCache.h"
#include "Engine.h"
#include "EngineInterface.h"
#include "GraphObserver.h"
#include "KryFileLoader.h"
#include "Kry_ChannelGroup.h"
#include "ProjectLoader.h"

#include <cstdlib>
#include <cstring>
#include <new>

// Switching tracking off first takes this object's share back out of childFetchWatchers; otherwise
// the count would stay raised after the object is gone.
EngineInterfaceExt::~EngineInterfaceExt() {
    SetIfTrackChannelCalling(false);
    delete projectLoader;
    projectLoader = nullptr;
}

void EngineInterfaceExt::SetIfTrackChannelCalling(bool on) {
    // Only a real change is counted, so repeated calls do not add up: on, on, off gives +1,
    // nothing, -1 and ends where it began.
    if (on != trackChannelCalling) {
        childFetchWatchers.fetch_add(on ? 1 : -1);
        ChildLinksChanged(); // kept children skip the test for tracking
    }
    trackChannelCalling = on;
}

// May be called again: the loader made for the previous engine is deleted first. If the new one
// cannot be allocated, projectLoader is null, InitializeORVFile returns 1 and GetORVStartGroup
// returns null.
void EngineInterfaceExt::SetEngineInterface(EngineInterface* engine) {
    engineInterface = engine;
    delete projectLoader;
    projectLoader = new (std::nothrow) ProjectLoader(engine);
}

// Read afresh on each call and not kept, because the implementation belongs to EngineInterface and
// may be null there.
Engine* EngineInterfaceExt::Impl() const {
    return engineInterface ? engineInterface->implementation : nullptr;
}

void EngineInterfaceExt::SetInstallDir(const char* directory) {
    if (Impl()) Impl()->SetInstallDir(directory);
}

void EngineInterfaceExt::ProcessWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (Impl()) Impl()->ProcessWindowMessage(message, wParam, lParam);
}

bool EngineInterfaceExt::InitEngine(HINSTANCE instance, const char* engineClassName) {
    if (!Impl() || !Impl()->InitEngine(instance, engineClassName)) return false;
    // Reached only after a successful start, so a failed InitEngine leaves the earlier debug texts
    // readable.
    std::memset(debugTexts, 0, sizeof debugTexts);
    return true;
}

void EngineInterfaceExt::UpdateChannelTree() {
    if (!Impl()) return;
    // The index is looked up on each call, so a start group that has been deleted or not yet set
    // is skipped when the lookup gives null.
    if (Kry_ChannelGroup* group = Impl()->GetChannelGroup(Impl()->startGroupIndex))
        group->CallStartChannel();
}

void EngineInterfaceExt::ReleaseGroups() {
    if (Impl()) Impl()->ReleaseGroups();
}
void EngineInterfaceExt::CheckPublicChannelRemoval(Kry_Channel* channel, int index) {
    if (Impl()) Impl()->CheckPublicChannelRemoval(channel, index);
}
void EngineInterfaceExt::CheckPublicCallChannelRemoval(Kry_Channel* channel) {
    if (Impl()) Impl()->CheckPublicCallChannelRemoval(channel);
}
void EngineInterfaceExt::CheckInterfaceChange(const char* name) {
    if (Impl()) Impl()->CheckInterfaceChange(name);
}
void EngineInterfaceExt::IncreaseTreeCount() {
    if (Impl()) Impl()->IncreaseTreeCount();
}
Kry_Channel* EngineInterfaceExt::GetPublicChannel(PublicCallInfo* info) {
    return Impl() ? Impl()->GetPublicChannel(info) : nullptr;
}
bool EngineInterfaceExt::AddChannelRequest(int requestIndex, Kry_Channel* requester) {
    return Impl() && Impl()->AddChannelRequest(requestIndex, requester);
}
void EngineInterfaceExt::CheckChannelRequest(Kry_ChannelGroup* group, int index,
                                             Kry_Channel* channel) {
    if (Impl()) Impl()->CheckChannelRequest(group, index, channel);
}
DllInterface* EngineInterfaceExt::GetDLLInstance(const char* moduleFile) {
    return Impl() ? Impl()->GetDLLInstance(moduleFile) : nullptr;
}
Kry_Channel* EngineInterfaceExt::CreateChannelFromDLL(const char* moduleFile,
                                                      Kry_ChannelGroup* group,
                                                      bool createChildren) {
    return Impl() ? Impl()->CreateChannelFromDLL(moduleFile, group, createChildren) : nullptr;
}
void EngineInterfaceExt::SetWindowHandle(HWND window) {
    if (Impl()) Impl()->SetWindowHandle(window);
}
ChannelList* EngineInterfaceExt::GetChannelList() {
    return Impl() ? Impl()->channelList : nullptr;
}

void EngineInterfaceExt::DebugOut(const char* text, int slot) {
    if (!text || slot < 0 || slot >= kDebugSlots) return;
    // The length scan stops at the slot size, so a very long text is not read to its end. Texts of
    // 290 characters or more are dropped, not shortened, and the slot keeps its old content: 289
    // characters are stored with the terminator at index 289, 290 are ignored.
    std::size_t length = strnlen(text, kDebugSlotSize);
    if (length >= 290) return;
    std::memcpy(debugTexts[slot], text, length);
    debugTexts[slot][length] = '\0';
}

// Returns the slot itself, not a copy, so the next DebugOut to the same slot changes the text the
// caller holds. Slot 10 is already out of range and gives null.
const char* EngineInterfaceExt::GetDebug(int slot) {
    return slot >= 0 && slot < kDebugSlots ? debugTexts[slot] : nullptr;
}

// A running thread is only told to close and keeps its place in the table; one that is not running
// is removed from the table and deleted, so the pointer must not be used after this call.
void EngineInterfaceExt::KillTread(Kry_Tread* tread) {
    if (Impl()) Impl()->KillTread(tread);
}

int EngineInterfaceExt::InitializeORVFile(const char* projectFile) {
    if (!projectLoader) return 1;
    int result = projectLoader->LoadProjectFile(projectFile);
    // The version is copied whatever the load result was; only a missing loader leaves the old
    // value in place.
    projectEditorVersion = projectLoader->GetEditorVersion();
    return result;
}

Kry_ChannelGroup* EngineInterfaceExt::GetORVStartGroup() {
    if (!projectLoader || !engineInterface) return nullptr;
    return engineInterface->LoadChannelGroup(projectLoader->GetStartGroupFileName(), nullptr);
}

void EngineInterfaceExt::SetStartGroup(int index) {
    if (Impl()) Impl()->startGroupIndex = index;
}
int EngineInterfaceExt::GetStartGroup() {
    return Impl() ? Impl()->startGroupIndex : 0;
}

void EngineInterfaceExt::Release() {
    if (Impl()) Impl()->Release();
}

int EngineInterfaceExt::GetUniqueChannelCount() {
    return Impl() ? Impl()->GetUniqueChannelCount() : 0;
}

void EngineInterfaceExt::SetOrvaneRegKey(const char* key) {
    if (Impl()) Impl()->SetOrvaneRegKey(key);
}

void EngineInterfaceExt::TranslateFile(KryFileLoader* loader) {
    if (Impl()) Impl()->TranslateFile(loader);
}

void EngineInterfaceExt::TranslateFile(Ixo_FileLoaderChannel* fileLoader) {
    if (!fileLoader || !Impl()) return;
    // The translation runs on a private copy, so the channel's buffer stays
    // intact whatever a translator does; the result replaces it only when
    // every layer could be removed.
    int size = fileLoader->GetBufferSize();
    int position = fileLoader->GetBufferPosition();
    const char* current = fileLoader->GetBuffer();
    if (!current || size <= 0 || position < 0 || position > size) return;
    // GetBuffer points at the read position, so going back by that position gives the first byte:
    // at position 16 of 100, the pointer is moved back 16 and all 100 bytes are copied. The range
    // check above keeps this step inside the buffer.
    const char* start = current - position;
    KryFileLoader temporary(engineInterface);
    if (!temporary.IsUsable()) return;
    char* copy = static_cast<char*>(std::malloc(static_cast<std::size_t>(size)));
    if (!copy) return;
    std::memcpy(copy, start, static_cast<std::size_t>(size));
    // From here on this function no longer frees the malloc block, on any of its return paths.
    temporary.SetBuffer(copy, size, true);
    Impl()->TranslateFile(&temporary);
    if (temporary.CheckHeader("MRKF", false)) return; // a layer could not be removed
    int translatedSize = temporary.GetBufferSize();
    const char* translated = temporary.GetBuffer();
    if (!translated || translatedSize < 0) return;
    // Translation may have moved the read position, so the pointer is taken back to the start here
    // too.
    translated -= temporary.GetBufferPosition();
    // The extra byte keeps the request above zero for an empty result, so null can only mean that
    // memory ran out. It is neither set nor counted in the size passed on.
    char* result = static_cast<char*>(std::malloc(static_cast<std::size_t>(translatedSize) + 1));
    if (!result) return;
    std::memcpy(result, translated, static_cast<std::size_t>(translatedSize));
    fileLoader->SetBuffer(result, translatedSize, true);
}

bool EngineInterfaceExt::SetRegData(const char* valueName, const char* value) {
    return Impl() && Impl()->SetRegData(valueName, value);
}
bool EngineInterfaceExt::GetRegData(const char* valueName, char* buffer, int bufferSize) {
    return Impl() && Impl()->GetRegData(valueName, buffer, bufferSize);
}
Kry_Tread* EngineInterfaceExt::GetNewTread() {
    return Impl() ? Impl()->GetNewTread() : nullptr;
}
Kry_Tread* EngineInterfaceExt::GetTreadFromID(int id) {
    return Impl() ? Impl()->GetTreadFromID(id) : nullptr;
}
// Without an implementation the answer is -1, whereas GetStartGroup answers 0 in the same case.
int EngineInterfaceExt::GetCurrentEvent() {
    return Impl() ? Impl()->currentEvent : -1;
}

ChannelType EngineInterfaceExt::GetDLLType(const char* moduleFile) {
    return Impl() ? Impl()->GetDLLType(moduleFile) : ChannelType();
}
ChannelType EngineInterfaceExt::GetDLLType(HINSTANCE module) {
    return Impl() ? Impl()->GetDLLType(module) : ChannelType();
}
