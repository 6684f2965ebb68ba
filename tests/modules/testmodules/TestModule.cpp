// The channel modules of the module and group file tests, one per ORVTEST_VARIANT:
//   1 value, 2 value twin (same type, other file), 3 other value type, 4 parent with default
//   children, 5 built for interface version 42, 6 without InitDLL.
#include "ChannelModule.h"
#include "EngineInterface.h"
#include "KryFileLoader.h"
#include "KryFileSaver.h"
#include "Kry_Channel.h"
#include "TestModuleTypes.h"

#include <cstring>
#include <string>

using namespace testmodules;

namespace {

ChildCreation Position(GUID accepted, int requestLink) {
    ChildCreation creation;
    creation.type.typeGuid = accepted;
    creation.requestLink = requestLink;
    return creation;
}

// Keeps an integer and a label in blocks of its own, after the base record.
class TestValueChannel : public Kry_Channel {
public:
    TestValueChannel() {
        SetChildCreationCount(2);
        SetChildCreateType(Position(kAllTypesGuid, -1), 0);
        SetChildCreateType(Position(kAllTypesGuid, 1), 1);
    }

    bool SaveChannel(KryFileSaver& saver) override {
        if (!Kry_Channel::SaveChannel(saver)) return false;
        saver.SaveInt(kValueTag, value);
        if (!label.empty())
            saver.SaveBlock(kLabelTag, label.c_str(), static_cast<DWORD>(label.size() + 1));
        return true;
    }

    bool LoadChannel(KryFileLoader& loader, Kry_ChannelGroup* group) override {
        if (!Kry_Channel::LoadChannel(loader, group)) return false;
        if (loader.GetInfoIfTag(kValueTag) && !loader.ReadInt(&value)) return false;
        if (loader.GetInfoIfTag(kLabelTag)) {
            char text[kMaxLabel + 1] = {};
            // A label longer than the field is refused, not cut.
            if (!loader.CopyTagDataToField(text, kMaxLabel)) return false;
            label = text;
        }
        return true;
    }

    std::int32_t value = 0;
    std::string label;
};

// Asks for default children: of its accepted type, of another type, and of a type that is
// not installed.
class TestParentChannel : public Kry_Channel {
public:
    TestParentChannel() {
        SetChannelName("Parent");
        SetChildCreationCount(3);
        ChildCreation named = Position(kValueType, 0);
        named.createDefaultChild = true;
        named.SetLinkName("first");
        SetChildCreateType(named, 0);
        ChildCreation other = Position(kValueType, 1);
        other.createDefaultChild = true;
        other.defaultChildType = kOtherType;
        SetChildCreateType(other, 1);
        ChildCreation missing = Position(kAllTypesGuid, 2);
        missing.createDefaultChild = true;
        missing.defaultChildType = kMissingType;
        SetChildCreateType(missing, 2);
    }
    void OneTimeInitialize() override { ++initializations; }
    int initializations = 0;
};

} // namespace

// The tests reach the value and parent channels through these, across the module boundary.
extern "C" ORV_EXPORT std::int32_t* TestValueOf(Kry_Channel* channel) {
    auto* value = dynamic_cast<TestValueChannel*>(channel);
    return value ? &value->value : nullptr;
}

extern "C" ORV_EXPORT void TestSetLabel(Kry_Channel* channel, const char* label) {
    if (auto* value = dynamic_cast<TestValueChannel*>(channel)) value->label = label ? label : "";
}

extern "C" ORV_EXPORT const char* TestLabelOf(Kry_Channel* channel) {
    auto* value = dynamic_cast<TestValueChannel*>(channel);
    return value ? value->label.c_str() : nullptr;
}

extern "C" ORV_EXPORT int TestInitializationsOf(Kry_Channel* channel) {
    auto* parent = dynamic_cast<TestParentChannel*>(channel);
    return parent ? parent->initializations : -1;
}

#if ORVTEST_VARIANT == 1
ORV_CHANNEL_MODULE(TestValueChannel, "Test Value", kValueType, kValueType, 0)
#elif ORVTEST_VARIANT == 2
ORV_CHANNEL_MODULE(TestValueChannel, "Test Value Twin", kValueType, kValueType, 0)
#elif ORVTEST_VARIANT == 3
ORV_CHANNEL_MODULE(TestValueChannel, "Test Other", kOtherType, kValueType, 0)
#elif ORVTEST_VARIANT == 4
ORV_CHANNEL_MODULE(TestParentChannel, "Test Parent", kParentType, kParentType, 0)
#elif ORVTEST_VARIANT == 5
namespace {
ChannelType oldType;
}
extern "C" ORV_EXPORT ChannelType* GetType() {
    orv::FillChannelType(oldType, "Test Old", kOldType, kOldType, 0);
    oldType.versionInfo[1] = 42;
    return &oldType;
}
extern "C" ORV_EXPORT DllInterface* InitDLL() {
    return new (std::nothrow) TestValueChannel();
}
#elif ORVTEST_VARIANT == 6
namespace {
ChannelType noInitType;
}
extern "C" ORV_EXPORT ChannelType* GetType() {
    orv::FillChannelType(noInitType, "Test No Init", kNoInitType, kNoInitType, 0);
    return &noInitType;
}
#else
#error "ORVTEST_VARIANT names no test module"
#endif
