/*
 * Holds one copy of the process's input per engine tree count, so that readers within a frame
 * agree. Event 0 and CallChannel both lead to Update, which copies a snapshot from InputState into
 * the members that the getters expose by pointer. The acquired flag decides whether that snapshot
 * is kept or an idle record takes its place.
 */
#include "Ixo_DX8_DirectInputManager.h"

#include "ChannelModule.h"
#include "EngineInterface.h"
#include "InputState.h"

#include <cstring>

Ixo_DX8_DirectInputManager::Ixo_DX8_DirectInputManager() {
    SetChannelName(kDirectInputManagerName);
    SetChildCreationCount(0);
    Acquire();
    if (engine) {
        engine->AddChannelToEvent(this, 0);
        subscribed = true;
    }
}

Ixo_DX8_DirectInputManager::~Ixo_DX8_DirectInputManager() {
    if (subscribed && engine) engine->RemoveChannelFromEvent(this, 0);
}

void Ixo_DX8_DirectInputManager::CallChannel() {
    const int count = engine ? engine->GetTreeCalculateCount() : 0;
    // Without an engine the count stays 0, so only the first call gets past this line; updatedOnce
    // marks that a snapshot has been handled at all.
    if (updatedOnce && count == updatedAtCount) return;
    TraceCall();
    Update();
}

void Ixo_DX8_DirectInputManager::DoEvent(int event, DWORD_PTR data) {
    Kry_Channel::DoEvent(event, data);
    // This path does not compare counts, but Update stores the current one, so a CallChannel at
    // the same count returns early.
    if (event == 0) Update();
}

void Ixo_DX8_DirectInputManager::Update() {
    updatedAtCount = engine ? engine->GetTreeCalculateCount() : 0;
    updatedOnce = true;
    // Taken also while unacquired, so that what happened meanwhile does not arrive later as one
    // burst of movement.
    InputSnapshot snapshot = InputState::Get().TakeSnapshot();
    if (!acquired) {
        std::memset(&record, 0, sizeof record);
        hasJoystick = false;
        return;
    }
    record = snapshot.record;
    joystick = snapshot.joystick;
    hasJoystick = snapshot.hasJoystick;
}

bool Ixo_DX8_DirectInputManager::Acquire() {
    acquired = true;
    return true;
}

// Clears at once rather than at the next Update, so readers later in the same frame already see
// idle input. The joystick member keeps its old contents, but GetJoystickState returns null while
// hasJoystick is false.
void Ixo_DX8_DirectInputManager::Unacquire() {
    acquired = false;
    std::memset(&record, 0, sizeof record);
    hasJoystick = false;
}

bool Ixo_DX8_DirectInputManager::GetIfAcquired() {
    return acquired;
}

DirectInputState* Ixo_DX8_DirectInputManager::GetDirectInput() {
    return &record;
}

int Ixo_DX8_DirectInputManager::GetJoystickCount() {
    return hasJoystick ? 1 : 0;
}

DIJOYSTATE* Ixo_DX8_DirectInputManager::GetJoystickState(int index) {
    // The process has at most one stick; the second index exists so that projects made for two
    // sticks still run, and reads as absent.
    if (index != 0 || !hasJoystick) return nullptr;
    // Points into the manager itself, so the next Update overwrites what the caller sees through
    // it.
    return &joystick;
}

void Ixo_DX8_DirectInputManager::SetUpdateMode(int mode) {
    if (mode < kUpdateRun || mode > kUpdateAlways) {
        if (engine)
            engine->showErrorMessage("Ixo_DX8_DirectInputManager::SetUpdateMode invalid mode",
                                     mode);
        return;
    }
    updateMode = mode;
}

int Ixo_DX8_DirectInputManager::GetUpdateMode() {
    return updateMode;
}

ORV_CHANNEL_MODULE(Ixo_DX8_DirectInputManager, kDirectInputManagerName, kDirectInputManagerGuid,
                   kDirectInputManagerGuid, 0)
