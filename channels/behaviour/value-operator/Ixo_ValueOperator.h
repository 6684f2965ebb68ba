#pragma once
// A float channel whose value is computed each frame from the channels linked
// below it by one of 26 operations, chosen by an operation type: vector
// arithmetic, distances between matrices, clamped and wrapping accumulators,
// toggles, text measurements and comparisons, a file size, seeding the random
// generator and an object visibility test. Its children sit at one list
// position that takes channels of any type; each operation picks the n-th
// child of the type it needs.
#include "D3DXMath.h"
#include "Ixo_FloatChannel.h"

class Ixo_DX8_DirectGraphicsChannel;

// {00C0376A-81D5-4654-9C75-4B1C5938AFA2} "ValueOperator".
constexpr GUID kValueOperatorGuid = {
    0x00C0376A, 0x81D5, 0x4654, {0x9C, 0x75, 0x4B, 0x1C, 0x59, 0x38, 0xAF, 0xA2}};
inline constexpr const char* kValueOperatorName = "ValueOperator";

class ORV_EXPORT Ixo_ValueOperator : public Ixo_FloatChannel {
public:
    // The operation types. Any other number yields 0.
    enum Operation : int {
        kDotProduct = 0,
        kVectorX = 1,
        kVectorY = 2,
        kVectorZ = 3,
        kVectorLength = 4,
        kVectorDistance = 5,
        kSquaredVectorDistance = 6,
        kDistanceSpeed = 7,
        kMatrixDistance = 8,
        kWrapAroundAdd = 9,
        kClampedAdd = 10,
        kClamp = 11,
        kTextLength = 12,
        kFirstTextPosition = 13,
        kLastTextPosition = 14,
        kTextToInteger = 15,
        kTextToFloat = 16,
        kObjectVisible = 17,
        kToggleWhileTriggered = 18,
        kTextsEqual = 19,
        kFileSize = 20,
        kPublicFileValue = 21,
        kCameraDistance = 22,
        kSeedRandom = 23,
        kTextOccurrenceCount = 24,
        kToggleOnRisingEdge = 25,
    };
    static constexpr int kOperationCount = 26;
    // The one link position; it takes any number of channels of any type.
    static constexpr int kDifferentTypesLink = 0;

    Ixo_ValueOperator();
    ~Ixo_ValueOperator() override;

    // 1. Runs the selected operation once, whatever the frame, and returns its
    // result. The accumulating operations (wrap-around add, clamped add, text
    // occurrence count) also write it into the current value.
    virtual float CalculateValue();
    // 2.-3. No range check: an unknown type simply yields 0.
    virtual void SetOperationType(int type);
    virtual int GetOperationType();
    // 4.-5. Whether the file record also keeps the current value and toggle,
    // so that accumulators and toggles resume where they were.
    virtual void SetStoreCurrentValue(bool store);
    virtual bool GetStoreCurrentValue();

    // Computes once per frame; whatever the operation yields, 0 for a missing
    // child included, becomes the current value.
    float GetFloat() override;
    // As an action, the toggle-while-triggered operation flips its toggle
    // without reading its input; every other operation is evaluated.
    void CallChannel() override;
    void DoDependencyInit(Kry_List* dependencies) override;
    // The record follows the channel base's record directly; the float base's
    // own record is not written.
    bool SaveChannel(KryFileSaver& saver) override;
    bool LoadChannel(KryFileLoader& loader, Kry_ChannelGroup* group) override;

protected:
    int operationType = 0;
    float previousInput = 0.0f;
    bool hasPreviousInput = false;
    float toggleState = 0.0f;
    D3DXVECTOR3 storedVector{0.0f, 0.0f, 0.0f}; // only carried in the record
    DWORD patternStamp = 0;
    DWORD textStamp = 0;
    bool textStampsSeen = false;
    bool storeCurrentValue = false;
    Ixo_FloatChannel* timingChannel = nullptr;               // owned
    Ixo_DX8_DirectGraphicsChannel* directGraphics = nullptr; // the engine's

private:
    // CalculateValue's work, inlined into GetFloat.
    [[gnu::always_inline]] inline float Calculate();
    [[gnu::noinline]] float VectorValue();
    [[gnu::noinline]] float MatrixDistance();
    [[gnu::noinline]] float TextValue();
    float DistanceSpeed();
    float WrapAroundAdd();
    // Inlined where the operation is chosen, so that a chain of adds recurses
    // through one frame fewer per link.
    [[gnu::always_inline]] inline float ClampedAdd();
    // A clamped add or clamp together with the chain of clamped adds and
    // clamps below it (each the last float child of the one above), worked
    // out in one frame instead of one recursion per link.
    [[gnu::noinline]] float EvaluateChain();
    float ObjectVisible();
    float PublicFileValue();
    float CameraDistance();
    float TextOccurrenceCount();
    float FlipToggle();
};
