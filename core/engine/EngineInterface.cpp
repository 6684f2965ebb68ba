/*
 * Builds and tears down one engine and passes calls on to its implementation. Construction makes
 * the implementation first and the extended interface second; either pointer can be null
 * afterwards, because both are allocated without exceptions. The forwarding methods therefore test
 * the pointer they need and otherwise fall back to null, zero, -1, false, an empty string or no
 * action, so a failed start-up shows as empty answers. The simulated failure at the end makes the
 * constructor take that path on demand.
 */
#include "EngineInterface.h"

#include "Engine.h"
#include "EngineInterfaceExt.h"
#include "EngineTestHooks.h"

#include <new>
#include <typeinfo>

// Engine's constructor receives this object while implementation is still null, so a call back
// through the interface at that point gets the fallbacks. Attach runs once the pointer is set, but
// still before interfaceExt exists.
EngineInterface::EngineInterface() {
    if (!TakeSimulatedAllocationFailure(EngineAllocationFailure::Implementation))
        implementation = new (std::nothrow) Engine(this);
    if (implementation) implementation->Attach();
    showDebug.engine = this;
    interfaceExt = new (std::nothrow) EngineInterfaceExt();
    if (interfaceExt) interfaceExt->SetEngineInterface(this);
}

EngineInterface::~EngineInterface() {
    // An owner that forgot Release would leak every group, channel and module;
    // release here, while the extended interface that channels call still lives.
    if (implementation && !implementation->WasReleased() && interfaceExt) interfaceExt->Release();
    // The extended interface goes before the implementation and its pointer is cleared at once, so
    // while Engine is being destroyed interfaceExt is already null and GetGraphRunning answers
    // false.
    delete interfaceExt;
    interfaceExt = nullptr;
    delete implementation;
    implementation = nullptr;
}

const char* EngineInterface::GetInstallDir() {
    return implementation ? implementation->installDir : "";
}
const char* EngineInterface::GetEngineClassName() {
    return implementation ? implementation->engineClassName : "";
}
HINSTANCE EngineInterface::GetEngineInstance() {
    return implementation ? implementation->instance : nullptr;
}
HWND EngineInterface::GetWindowHandle() {
    return implementation ? implementation->windowHandle : nullptr;
}
// typeid looks at the dynamic type, so a derived class gets null here even if it does not override
// GetTreeCalculateCount; its readers must call the virtual method instead. The address is valid
// only while the implementation lives.
const int* EngineInterface::FrameCountLocation() {
    // A class derived from this one may override GetTreeCalculateCount.
    if (typeid(*this) != typeid(EngineInterface) || !implementation) return nullptr;
    return &implementation->treeCalculateCount;
}

void EngineInterface::KeepFrameCountOf(Kry_ChannelGroup* group, bool keep) {
    if (implementation) implementation->KeepFrameCountOf(group, keep);
}

int EngineInterface::GetTreeCalculateCount() {
    return implementation ? implementation->treeCalculateCount : 0;
}
void EngineInterface::SetTreeCalculateCount(int count) {
    if (!implementation) return;
    // Stored before FrameCountChanged, so the new count can already be read when the change is
    // announced.
    implementation->treeCalculateCount = count;
    implementation->FrameCountChanged();
}
Kry_ChannelGroup* EngineInterface::CreateNewGroup(const char* poolName, bool arrayGroup,
                                                  int poolNr) {
    return implementation ? implementation->CreateNewGroup(poolName, arrayGroup, poolNr) : nullptr;
}
Kry_ChannelGroup* EngineInterface::GetChannelGroup(const char* fileName, int poolNr) {
    return implementation ? implementation->GetChannelGroup(fileName, poolNr) : nullptr;
}
Kry_ChannelGroup* EngineInterface::GetChannelGroup(int index) {
    return implementation ? implementation->GetChannelGroup(index) : nullptr;
}
Kry_ChannelGroup* EngineInterface::GetPoolGroup(const char* poolName, int poolNr) {
    return implementation ? implementation->GetPoolGroup(poolName, poolNr) : nullptr;
}
Kry_ChannelGroup* EngineInterface::LoadChannelGroup(const char* fileName, const char* poolName) {
    return implementation ? implementation->LoadChannelGroup(fileName, poolName) : nullptr;
}
int EngineInterface::GetHighInstance(const char* poolName) {
    return implementation ? implementation->GetHighInstance(poolName) : -1;
}
void EngineInterface::DeleteChannelGroup(int index) {
    if (implementation) implementation->DeleteChannelGroup(index);
}
int EngineInterface::GetChannelGroupCount() {
    return implementation ? implementation->GetChannelGroupCount() : 0;
}
Kry_Channel* EngineInterface::InitChannelFromType(GUID type, Kry_ChannelGroup* group,
                                                  bool createChildren) {
    return implementation ? implementation->InitChannelFromType(type, group, createChildren)
                          : nullptr;
}
Kry_Channel* EngineInterface::InitChannelFromType(ChannelType type, Kry_ChannelGroup* group,
                                                  bool createChildren) {
    // Goes through the virtual GUID overload, so a derived class that overrides that one also
    // serves calls made with a ChannelType.
    return InitChannelFromType(type.typeGuid, group, createChildren);
}
Kry_Channel* EngineInterface::GetUniqueChannel(GUID type, const char* name) {
    return implementation ? implementation->GetUniqueChannel(type, name) : nullptr;
}
Kry_Channel* EngineInterface::GetUniqueChannel(ChannelType type, const char* name) {
    return GetUniqueChannel(type.typeGuid, name);
}
void EngineInterface::AddChannelToEvent(Kry_Channel* channel, int eventId) {
    if (implementation) implementation->AddChannelToEvent(channel, eventId);
}
void EngineInterface::RemoveChannelFromEvent(Kry_Channel* channel, int eventId) {
    if (implementation) implementation->RemoveChannelFromEvent(channel, eventId);
}
bool EngineInterface::GetGraphRunning() {
    return interfaceExt && interfaceExt->GetGraphRunning();
}

namespace {
// One pending failure for the whole process: a second request replaces the first, and None cancels
// it.
EngineAllocationFailure simulatedFailure = EngineAllocationFailure::None;
}

void SimulateEngineAllocationFailure(EngineAllocationFailure failure) {
    simulatedFailure = failure;
}

// A question about another kind leaves the pending failure armed. With Implementation pending,
// asking about EngineInterface gives false and changes nothing; the constructor's question then
// gives true and resets the value to None, so the next engine is created normally.
bool TakeSimulatedAllocationFailure(EngineAllocationFailure failure) {
    if (simulatedFailure != failure) return false;
    simulatedFailure = EngineAllocationFailure::None;
    return true;
}
