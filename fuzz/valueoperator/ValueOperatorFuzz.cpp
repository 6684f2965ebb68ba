// Loads a channel group from arbitrary bytes through an engine whose installation holds the
// value operator and the channels it reads, evaluates every value operator of the group for a
// few frames, and checks that a group that loaded saves to bytes that load again.
//
// The input is copied to a buffer of exactly its size so that the sanitizer sees any read past
// its end.
#include "ValueOperatorInstallation.h"

#include "FuzzScratch.h"

#include "EngineInterfaceExt.h"
#include "Ixo_ValueOperator.h"
#include "KryFileSaver.h"
#include "Kry_ChannelGroup.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

FuzzInstallation* installation = nullptr;
int runsOnThisEngine = 0;

// Unique channels that the public file value creates stay until the engine is released; a
// fresh engine now and then keeps a long run from growing.
constexpr int kRunsPerEngine = 2000;

std::string Save(Kry_ChannelGroup& group) {
    KryFileSaver saver(installation->Engine());
    saver.OpenMemory();
    group.SaveChannelGroup(saver);
    return std::string(saver.GetBuffer() ? saver.GetBuffer() : "", saver.GetBufferSize());
}

bool Load(Kry_ChannelGroup& group, const char* data, std::size_t size) {
    auto buffer = std::make_unique<char[]>(size ? size : 1);
    if (size) std::memcpy(buffer.get(), data, size);
    return group.LoadChannelGroupFromBuffer("fuzz.cgr", static_cast<int>(size), buffer.get(), true);
}

void Evaluate(Kry_ChannelGroup& group) {
    EngineInterface* engine = installation->Engine();
    for (int frame = 0; frame < 3; ++frame) {
        engine->interfaceExt->IncreaseTreeCount();
        group.IncreaseTreeCount();
        for (int i = 0; i < group.GetChannelCount(); ++i) {
            Kry_Channel* channel = group.GetChannel(i);
            if (channel && channel->GetChannelType().typeGuid == kValueOperatorGuid)
                static_cast<Ixo_ValueOperator*>(channel)->CallChannel();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    installation = new FuzzInstallation(FuzzScratchRoot() + "/orvane-fuzz-valueoperator-" +
                                            std::to_string(getpid()),
                                        ValueOperatorModules());
    installation->Start();
    std::atexit([] { delete installation; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    if (++runsOnThisEngine > kRunsPerEngine) {
        installation->Start();
        runsOnThisEngine = 0;
    }
    EngineInterface* engine = installation->Engine();
    std::string saved;
    {
        Kry_ChannelGroup group(engine);
        if (!Load(group, reinterpret_cast<const char*>(data), size)) return 0;
        Evaluate(group);
        saved = Save(group);
    }
    Kry_ChannelGroup again(engine);
    if (!Load(again, saved.data(), saved.size())) std::abort();
    Evaluate(again);
    return 0;
}
