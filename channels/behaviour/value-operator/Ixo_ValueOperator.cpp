#include "Ixo_ValueOperator.h"

#include "BaseTypes.h"
#include "ChannelInternal.h"
#include "ChannelModule.h"
#include "EngineInterface.h"
#include "FilePathFind.h"
#include "Files.h"
#include "GraphicsTypes.h"
#include "Ixo_DX8_ObjectChannel.h"
#include "Ixo_MatrixChannel.h"
#include "Ixo_TextChannel.h"
#include "Ixo_TimingChannel.h"
#include "Ixo_VectorChannel.h"
#include "KryFileLoader.h"
#include "KryFileSaver.h"
#include "Kry_ChannelGroup.h"
#include "PublicCallInfo.h"
#include "TextSearch.h"
#include "Time.h"
#include "UniqueDirectGraphics.h"
#include "ValueRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <typeinfo>

namespace record = orv::value_record;
namespace search = orv::text_search;

namespace {

// The record's blocks: the operation always; toggle, current value and the
// carried vector only when the channel keeps its state.
constexpr const char* kOperationTag = "VEOT";
constexpr const char* kToggleTag = "VEFF";
constexpr const char* kCurrentValueTag = "VECF";
constexpr const char* kStoredVectorTag = "VECV";

// The operations EvaluateChain follows down a chain: each reads a lower and an
// upper bound and then the value below it, as its first three float children.
constexpr bool IsChainOperation(int operation) {
    return operation == Ixo_ValueOperator::kClampedAdd || operation == Ixo_ValueOperator::kClamp;
}

// Distance speed divides by the frame time scaled to 25 frames per second.
constexpr float kFrameTimeScale = 0.04f;

// The first N linked children of a family of types (counted among the
// children of that family only, as GetChildFromLinkGuid counts them), as the
// family's class, null for each one missing. One walk over the child list
// serves all N. A link that resolves to a channel of another family (a custom
// channel get picks its stand-in) counts but gives null.
// Always inlined: as a call of its own the copy of the children into the result
// was made with one 16-byte load over two 8-byte stores, which waits for the
// stores to reach the cache instead of taking their values.
template <typename Family, std::size_t N>
[[gnu::always_inline]] inline std::array<Family*, N> ChildrenOf(Kry_Channel* parent,
                                                                const GUID& family) {
    std::array<Kry_Channel*, N> children;
    parent->GetChildrenFromLinkGuid(family, children.data(), static_cast<int>(N));
    std::array<Family*, N> found;
    for (std::size_t k = 0; k < N; ++k)
        found[k] = static_cast<Family*>(children[k]);
    return found;
}

template <typename Family>
[[gnu::always_inline]] inline Family* FirstChildOf(Kry_Channel* parent, const GUID& family) {
    return ChildrenOf<Family, 1>(parent, family)[0];
}

const char* TextOf(Ixo_TextChannel* channel) {
    return channel ? channel->GetText() : nullptr;
}

D3DXVECTOR3 Translation(const D3DXMATRIX& m) {
    return D3DXVECTOR3(m._41, m._42, m._43);
}

float Distance(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
    const D3DXVECTOR3 difference = a - b;
    return D3DXVec3Length(&difference);
}

// A float truncated toward zero into the int range: NaN gives 0 and values
// beyond the range give its ends, where a plain conversion is undefined.
int TruncateToInt(float value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483648.0f) return INT_MAX;
    if (value <= -2147483648.0f) return INT_MIN;
    return static_cast<int>(value);
}

// A double narrowed to float, going to infinity beyond the float range rather
// than through an undefined conversion.
float NarrowToFloat(double value) {
    if (value > FLT_MAX) return HUGE_VALF;
    if (value < -FLT_MAX) return -HUGE_VALF;
    return static_cast<float>(value);
}

bool EqualIgnoringAsciiCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
        if (x == 0) return true;
    }
}

// The low 32 bits of the size of an existing regular file, 0 when it cannot
// be opened. Only regular files are opened: opening a device can have effects
// of its own, and a named pipe would wait for a writer (the open does not
// block either, should the name be replaced between the check and the open).
float FileSize(const char* name) {
    const std::string path = ToPlatformPath(name);
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return 0.0f;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return 0.0f;
    struct stat status {};
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    ::close(fd);
    if (!regular) return 0.0f;
    return static_cast<float>(static_cast<std::uint32_t>(status.st_size));
}

float FirstTextPosition(const char* pattern, const char* text) {
    std::size_t first = 0;
    search::ForEachOccurrence(text, pattern, [&](std::size_t index) {
        first = index;
        return false;
    });
    return static_cast<float>(first);
}

float LastTextPosition(const char* pattern, const char* text) {
    // An empty pattern is found at every index up to and including the end.
    if (!*pattern) return static_cast<float>(std::strlen(text));
    std::size_t last = 0;
    search::ForEachOccurrence(text, pattern, [&](std::size_t index) {
        last = index;
        return true;
    });
    return static_cast<float>(last);
}

float OccurrenceCount(const char* pattern, const char* text) {
    // An empty pattern is counted once at every index before the end.
    if (!*pattern) return static_cast<float>(std::strlen(text));
    std::size_t count = 0;
    search::ForEachOccurrence(text, pattern, [&](std::size_t) {
        ++count;
        return true;
    });
    return static_cast<float>(count);
}

} // namespace

Ixo_ValueOperator::Ixo_ValueOperator() {
    SetChannelName(kValueOperatorName);
    SetChildCreationCount(1);
    ChildCreation anyType;
    anyType.type.SetName("All types");
    anyType.type.typeGuid = kAllTypesGuid;
    anyType.type.baseTypeGuid = kAllTypesGuid;
    anyType.requestLink = -1;
    anyType.createDefaultChild = false;
    anyType.SetLinkName("Different types");
    SetChildCreateType(anyType, kDifferentTypesLink);

    if (engine) {
        // Both may be missing from an installation; the operations that need
        // them then yield 0 (distance speed goes undivided).
        timingChannel = static_cast<Ixo_FloatChannel*>(
            engine->InitChannelFromType(kTimingChannelGuid, nullptr, false));
        directGraphics = GetUniqueDirectGraphics(engine);
    }
}

Ixo_ValueOperator::~Ixo_ValueOperator() {
    delete timingChannel;
}

void Ixo_ValueOperator::SetOperationType(int type) {
    operationType = type;
}
int Ixo_ValueOperator::GetOperationType() {
    return operationType;
}
void Ixo_ValueOperator::SetStoreCurrentValue(bool store) {
    storeCurrentValue = store;
}
bool Ixo_ValueOperator::GetStoreCurrentValue() {
    return storeCurrentValue;
}

float Ixo_ValueOperator::GetFloat() {
    // A chain of operators recurses through here once per link: unless a
    // derived class has its own CalculateValue, the value is worked out in
    // this frame.
    if (CheckRenderCount()) {
        if (&typeid(*this) != &typeid(Ixo_ValueOperator))
            floatValue = CalculateValue();
        else if (IsChainOperation(operationType))
            floatValue = EvaluateChain();
        else
            floatValue = Calculate();
    }
    return floatValue;
}

// Each link of a chain is asked for its value by the link above it, so a
// chain of 1,000 links recursed 1,000 frames deep, and every return beyond the
// processor's return stack (a few dozen entries) was mispredicted. Here the
// links are followed down in a loop, doing for each what its GetFloat would do
// before asking the link below (its frame check, its children, its bounds),
// and their values are then worked out from the lowest up, in the order the
// returns would have come: every channel is asked the same things in the same
// order as before. A link of a derived class, or a chain deeper than
// kChainDepth, is asked through GetFloat as before; so is everything while an
// observer watches, which reads the getter's own frame from each check.
float Ixo_ValueOperator::EvaluateChain() {
    constexpr int kChainDepth = 64;
    constexpr std::intptr_t kChainAhead = 4;
    struct Pending {
        Ixo_ValueOperator* link;
        float low, high, own;
    };
    Pending pending[kChainDepth];
    int depth = 0;
    Ixo_ValueOperator* link = this;
    float input;
    for (;;) {
        const auto [lower, upper, next] = ChildrenOf<Ixo_FloatChannel, 3>(link, kFloatChannelGuid);
        if (!lower || !upper || !next) {
            // The link yields 0, as Calculate does for a missing child.
            input = 0.0f;
            if (link != this) link->floatValue = input;
            break;
        }
        const float low = lower->GetFloat(), high = upper->GetFloat();
        pending[depth++] = {link, low, high, link->floatValue};
        Ixo_ValueOperator* below = nullptr;
        if (depth < kChainDepth && !graphObserver && &typeid(*next) == &typeid(Ixo_ValueOperator))
            below = static_cast<Ixo_ValueOperator*>(next);
        if (!below || !IsChainOperation(below->operationType)) {
            input = next->GetFloat();
            break;
        }
        // Links made one after another lie at a regular stride, so the link
        // a few further down is likely where the stride says: asked for now,
        // its children are at hand when the walk gets there, instead of each
        // link's fetch waiting for the one before.
        const auto stride = reinterpret_cast<std::intptr_t>(below) -
                            reinterpret_cast<std::intptr_t>(link);
        Kry_Channel::PrefetchChildrenOfType(reinterpret_cast<std::uintptr_t>(below) +
                                            static_cast<std::uintptr_t>(kChainAhead * stride));
        if (!below->CheckRenderCount()) {
            input = below->floatValue;
            break;
        }
        link = below;
    }
    float value = input;
    while (depth > 0) {
        const Pending& p = pending[--depth];
        value = p.link->operationType == kClampedAdd ? p.own + value : value;
        if (value > p.high) value = p.high;
        if (value < p.low) value = p.low;
        if (p.link != this) p.link->floatValue = value;
    }
    return value;
}

void Ixo_ValueOperator::CallChannel() {
    if (operationType == kToggleWhileTriggered)
        FlipToggle();
    else
        GetFloat();
}

void Ixo_ValueOperator::DoDependencyInit(Kry_List* dependencies) {
    AddChannelGuidDepend(kTimingChannelGuid, dependencies);
    AddChannelGuidDepend(kDirectGraphicsChannelGuid, dependencies);
}

float Ixo_ValueOperator::FlipToggle() {
    toggleState = toggleState < 1.0f ? 1.0f : 0.0f;
    return toggleState;
}

float Ixo_ValueOperator::CalculateValue() {
    return Calculate();
}

// The operations with larger locals (vectors, matrices, texts) are worked
// out in functions of their own, so that the frame this one is inlined into
// stays small.
float Ixo_ValueOperator::Calculate() {
    auto floats = [this] { return ChildrenOf<Ixo_FloatChannel, 3>(this, kFloatChannelGuid); };
    auto firstFloat = [this] { return FirstChildOf<Ixo_FloatChannel>(this, kFloatChannelGuid); };

    switch (operationType) {
    case kDotProduct:
    case kVectorDistance:
    case kSquaredVectorDistance:
    case kVectorX:
    case kVectorY:
    case kVectorZ:
    case kVectorLength:
        return VectorValue();
    case kMatrixDistance:
        return MatrixDistance();
    case kTextLength:
    case kFirstTextPosition:
    case kLastTextPosition:
    case kTextToInteger:
    case kTextToFloat:
    case kTextsEqual:
    case kFileSize:
        return TextValue();
    case kDistanceSpeed:
        return DistanceSpeed();
    case kWrapAroundAdd:
        floatValue = WrapAroundAdd();
        return floatValue;
    case kClampedAdd:
        floatValue = ClampedAdd();
        return floatValue;
    case kClamp: {
        const auto [lower, upper, input] = floats();
        if (!lower || !upper || !input) return 0.0f;
        const float low = lower->GetFloat(), high = upper->GetFloat();
        float r = input->GetFloat();
        if (r > high) r = high;
        if (r < low) r = low;
        return r;
    }
    case kObjectVisible:
        return ObjectVisible();
    case kToggleWhileTriggered: {
        Ixo_FloatChannel* trigger = firstFloat();
        if (trigger && trigger->GetFloat() >= 1.0f) FlipToggle();
        return toggleState;
    }
    case kPublicFileValue:
        return PublicFileValue();
    case kCameraDistance:
        return CameraDistance();
    case kSeedRandom: {
        Ixo_FloatChannel* seed = firstFloat();
        const unsigned value = seed ? static_cast<unsigned>(TruncateToInt(seed->GetFloat()))
                                    : static_cast<unsigned>(GetTickCount());
        std::srand(value);
        return 0.0f;
    }
    case kTextOccurrenceCount:
        floatValue = TextOccurrenceCount();
        return floatValue;
    case kToggleOnRisingEdge: {
        if (Ixo_FloatChannel* trigger = firstFloat()) {
            const float input = trigger->GetFloat();
            if (input >= 1.0f && previousInput < 1.0f) FlipToggle();
            previousInput = input;
        }
        return toggleState;
    }
    default:
        return 0.0f;
    }
}

float Ixo_ValueOperator::VectorValue() {
    switch (operationType) {
    case kDotProduct:
    case kVectorDistance:
    case kSquaredVectorDistance: {
        const auto [first, second] = ChildrenOf<Ixo_VectorChannel, 2>(this, kVectorChannelGuid);
        if (!first || !second) return 0.0f;
        const D3DXVECTOR3 a = first->GetVector();
        const D3DXVECTOR3 b = second->GetVector();
        if (operationType == kDotProduct) return D3DXVec3Dot(&a, &b);
        const D3DXVECTOR3 difference = a - b;
        return operationType == kVectorDistance ? D3DXVec3Length(&difference)
                                                : D3DXVec3LengthSq(&difference);
    }
    case kVectorX:
    case kVectorY:
    case kVectorZ:
    case kVectorLength: {
        Ixo_VectorChannel* child = FirstChildOf<Ixo_VectorChannel>(this, kVectorChannelGuid);
        if (!child) return 0.0f;
        const D3DXVECTOR3 v = child->GetVector();
        if (operationType == kVectorX) return v.x;
        if (operationType == kVectorY) return v.y;
        if (operationType == kVectorZ) return v.z;
        return D3DXVec3Length(&v);
    }
    default:
        return 0.0f;
    }
}

float Ixo_ValueOperator::MatrixDistance() {
    const auto [first, second] = ChildrenOf<Ixo_MatrixChannel, 2>(this, kMatrixChannelGuid);
    if (!first || !second) return 0.0f;
    return Distance(Translation(first->GetMatrix()), Translation(second->GetMatrix()));
}

float Ixo_ValueOperator::TextValue() {
    auto texts = [this] { return ChildrenOf<Ixo_TextChannel, 2>(this, kTextChannelGuid); };
    auto firstText = [this] {
        return TextOf(FirstChildOf<Ixo_TextChannel>(this, kTextChannelGuid));
    };
    switch (operationType) {
    case kTextLength: {
        const char* text = firstText();
        return text ? static_cast<float>(std::strlen(text)) : 0.0f;
    }
    case kFirstTextPosition:
    case kLastTextPosition: {
        const auto [patternChild, textChild] = texts();
        const char* pattern = TextOf(patternChild);
        const char* text = TextOf(textChild);
        if (!pattern || !text) return 0.0f;
        return operationType == kFirstTextPosition ? FirstTextPosition(pattern, text)
                                                   : LastTextPosition(pattern, text);
    }
    case kTextToInteger: {
        const char* text = firstText();
        if (!text) return 0.0f;
        // atoi's reading, with out-of-range numbers held at the int range's
        // ends instead of being undefined.
        const long number = std::strtol(text, nullptr, 10);
        if (number > INT_MAX) return static_cast<float>(INT_MAX);
        if (number < INT_MIN) return static_cast<float>(INT_MIN);
        return static_cast<float>(number);
    }
    case kTextToFloat: {
        const char* text = firstText();
        return text ? NarrowToFloat(std::strtod(text, nullptr)) : 0.0f;
    }
    case kTextsEqual: {
        const auto [firstChild, secondChild] = texts();
        if (!firstChild || !secondChild) return 0.0f;
        const char* first = firstChild->GetText();
        const char* second = secondChild->GetText();
        if (!first || !second) return !first && !second ? 1.0f : 0.0f;
        return EqualIgnoringAsciiCase(first, second) ? 1.0f : 0.0f;
    }
    case kFileSize: {
        const char* name = firstText();
        return name ? FileSize(name) : 0.0f;
    }
    default:
        return 0.0f;
    }
}

float Ixo_ValueOperator::DistanceSpeed() {
    const auto [first, second] = ChildrenOf<Ixo_MatrixChannel, 2>(this, kMatrixChannelGuid);
    if (!first) return 0.0f;
    const D3DXVECTOR3 from = Translation(first->GetMatrix());
    const D3DXVECTOR3 to = second ? Translation(second->GetMatrix()) : D3DXVECTOR3(0, 0, 0);
    const float distance = Distance(from, to);
    if (!hasPreviousInput) {
        previousInput = distance;
        hasPreviousInput = true;
    }
    float delta = distance - previousInput;
    previousInput = distance;
    if (timingChannel) {
        const float frameTime = timingChannel->GetFloat() * kFrameTimeScale;
        if (frameTime != 0.0f) delta /= frameTime;
    }
    return std::fabs(delta);
}

float Ixo_ValueOperator::WrapAroundAdd() {
    const auto [lower, upper, stepChild] = ChildrenOf<Ixo_FloatChannel, 3>(this, kFloatChannelGuid);
    if (!lower || !upper || !stepChild) return 0.0f;
    const float low = lower->GetFloat(), high = upper->GetFloat();
    float step = stepChild->GetFloat();
    const float range = high - low;
    if (!(range > 0.0f)) return 0.0f; // NaN bounds included
    if (range < std::fabs(step)) {
        // A step longer than the range is reduced to its whole part modulo
        // the whole range, keeping its fraction and sign. The remainders are
        // taken in floating point: exact for whole numbers of any size, where
        // converting a large step to int would be undefined.
        const double whole = std::trunc(static_cast<double>(step));
        const double wholeRange = std::trunc(static_cast<double>(range));
        if (wholeRange >= 1.0) {
            const double fraction = std::fabs(static_cast<double>(step)) - std::fabs(whole);
            const double remainder = std::fmod(whole, wholeRange);
            step = static_cast<float>(step > 0.0f ? remainder + fraction : remainder - fraction);
        } else {
            // A range below 1 has no whole part to take a remainder by, which
            // would be a division by zero: take the remainder by the range.
            step = std::fmod(step, range);
        }
    }
    float value = floatValue + step;
    if (value > high) value = value - high + low;
    if (value < low) value = value - low + high;
    return value;
}

float Ixo_ValueOperator::ClampedAdd() {
    const auto [lower, upper, step] = ChildrenOf<Ixo_FloatChannel, 3>(this, kFloatChannelGuid);
    if (!lower || !upper || !step) return 0.0f;
    const float low = lower->GetFloat(), high = upper->GetFloat();
    float value = floatValue + step->GetFloat();
    if (value > high) value = high;
    if (value < low) value = low;
    return value;
}

float Ixo_ValueOperator::ObjectVisible() {
    auto* object = FirstChildOf<Ixo_DX8_ObjectChannel>(this, kObjectChannelGuid);
    if (!object) return 0.0f;
    // An object that has not been given a direct graphics channel yet has no
    // device to test against.
    Ixo_DX8_DirectGraphicsChannel* graphics = object->GetDirectGraphics();
    if (!graphics) return 0.0f;
    // The test reads the device's world transform, so the object's matrix is
    // put there for the question and the previous one put back after it.
    const D3DXMATRIX saved = graphics->GetWorldMatrix();
    IDirect3DDevice8* device = graphics->GetDirect3dDevice();
    if (device) {
        const D3DXMATRIX world = object->GetWorldMatrix();
        device->SetTransform(D3DTS_WORLD, &world);
    }
    const bool visible = object->GetIfObjectIsVisible();
    if (device) device->SetTransform(D3DTS_WORLD, &saved);
    return visible ? 1.0f : 0.0f;
}

float Ixo_ValueOperator::PublicFileValue() {
    Kry_Channel* call = channelInternal.GetInternalChild(this, 0);
    if (!call || call->GetChannelInterfaceType() != IXO_PUBLICCALL || !engine) return 0.0f;
    PublicCallInfo info = channelInternal.GetPublicCallInfo(call);
    info.fileName[sizeof info.fileName - 1] = '\0';
    FilePathFind paths(engine);
    Kry_ChannelGroup* group = GetChannelGroup();
    if (group && group->GetChannelGroupFileName())
        paths.SetSourcePath(group->GetChannelGroupFileName());
    const char* path = paths.GetCorrectFilePath(info.fileName);
    auto* value = static_cast<Ixo_FloatChannel*>(engine->GetUniqueChannel(kFloatChannelGuid, path));
    return value ? value->GetFloat() : 0.0f;
}

float Ixo_ValueOperator::CameraDistance() {
    auto* child = FirstChildOf<Ixo_MatrixChannel>(this, kMatrixChannelGuid);
    if (!child || !directGraphics) return 0.0f;
    const D3DXMATRIX camera = directGraphics->GetCameraMatrix();
    D3DXMATRIX cameraToWorld;
    // A singular view has no camera position.
    if (!D3DXMatrixInverse(&cameraToWorld, nullptr, &camera)) return 0.0f;
    return Distance(Translation(child->GetMatrix()), Translation(cameraToWorld));
}

float Ixo_ValueOperator::TextOccurrenceCount() {
    const auto [patternChild, textChild] = ChildrenOf<Ixo_TextChannel, 2>(this, kTextChannelGuid);
    if (!patternChild || !textChild) return 0.0f;
    const char* pattern = patternChild->GetText();
    const char* text = textChild->GetText();
    if (!pattern || !text) return 0.0f;
    const DWORD newPatternStamp = patternChild->GetTimeStamp();
    const DWORD newTextStamp = textChild->GetTimeStamp();
    if (textStampsSeen && newPatternStamp == patternStamp && newTextStamp == textStamp)
        return floatValue;
    textStampsSeen = true;
    patternStamp = newPatternStamp;
    textStamp = newTextStamp;
    return OccurrenceCount(pattern, text);
}

bool Ixo_ValueOperator::SaveChannel(KryFileSaver& saver) {
    if (!Kry_Channel::SaveChannel(saver)) return false;
    saver.SaveInt(kOperationTag, operationType);
    if (storeCurrentValue) {
        record::SaveFloats(saver, kToggleTag, &toggleState, 1);
        record::SaveFloats(saver, kCurrentValueTag, &floatValue, 1);
        const float vector[3] = {storedVector.x, storedVector.y, storedVector.z};
        record::SaveFloats(saver, kStoredVectorTag, vector, 3);
    }
    return true;
}

bool Ixo_ValueOperator::LoadChannel(KryFileLoader& loader, Kry_ChannelGroup* group) {
    if (!Kry_Channel::LoadChannel(loader, group)) return false;
    // A block of the wrong size leaves its field as it was and is reported;
    // the rest of the record still loads.
    bool damaged = false;
    if (loader.GetInfoIfTag(kOperationTag)) damaged |= !loader.ReadInt(&operationType);
    storeCurrentValue = loader.GetInfoIfTag(kToggleTag);
    if (storeCurrentValue) {
        damaged |= !record::LoadFloats(loader, &toggleState, 1);
        if (loader.GetInfoIfTag(kCurrentValueTag))
            damaged |= !record::LoadFloats(loader, &floatValue, 1);
        if (loader.GetInfoIfTag(kStoredVectorTag)) {
            float vector[3];
            if (record::LoadFloats(loader, vector, 3))
                storedVector = D3DXVECTOR3(vector[0], vector[1], vector[2]);
            else
                damaged = true;
        }
    }
    if (damaged && engine)
        engine->showErrorMessage("Ixo_ValueOperator::LoadChannel: a block has the wrong size",
                                 GetChannelName());
    return true;
}

ORV_CHANNEL_MODULE(Ixo_ValueOperator, kValueOperatorName, kValueOperatorGuid, kFloatChannelGuid, 0)
