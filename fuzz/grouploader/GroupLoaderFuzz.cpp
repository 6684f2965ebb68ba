// Loads a channel group from arbitrary bytes through an engine whose installation holds the
// real file-loader, file-saver and translator modules and two test value modules.
//
// The input is copied to a buffer of exactly its size so that the sanitizer sees any read past
// its end. A group that loads is saved and loaded again; after that first round, saving and
// loading must reproduce the same bytes, so the writer and the reader agree on every record.
// The round trip is made for groups of up to kRoundTripEntries slots and child entries: a few
// bytes can ask for a list padded to 65536 entries, and saving that three times would make such
// inputs a thousand times slower than the rest, while it checks nothing a small group does not.
#include "FuzzInstallation.h"
#include "FuzzScratch.h"

#include "KryFileSaver.h"
#include "Kry_ChannelGroup.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

namespace {

FuzzInstallation* installation = nullptr;

std::string Save(Kry_ChannelGroup& group) {
    KryFileSaver saver(installation->Engine());
    saver.OpenMemory();
    group.SaveChannelGroup(saver);
    return std::string(saver.GetBuffer() ? saver.GetBuffer() : "", saver.GetBufferSize());
}

constexpr int kRoundTripEntries = 4096;

// Channel slots and child-list entries of the group.
int Entries(Kry_ChannelGroup& group) {
    int entries = group.GetChannelCount();
    for (int i = 0; i < group.GetChannelCount(); ++i)
        if (Kry_Channel* channel = group.GetChannel(i)) entries += channel->GetChildCount();
    return entries;
}

bool Load(Kry_ChannelGroup& group, const char* data, std::size_t size) {
    auto buffer = std::make_unique<char[]>(size ? size : 1);
    if (size) std::memcpy(buffer.get(), data, size);
    return group.LoadChannelGroupFromBuffer("fuzz.cgr", static_cast<int>(size), buffer.get(), true);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    installation = new FuzzInstallation(FuzzScratchRoot() + "/orvane-fuzz-grouploader-" +
                                        std::to_string(getpid()));
    installation->Start();
    std::atexit([] { delete installation; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    EngineInterface* engine = installation->Engine();
    std::string saved;
    {
        Kry_ChannelGroup group(engine);
        if (!Load(group, reinterpret_cast<const char*>(data), size)) return 0;
        if (Entries(group) > kRoundTripEntries) return 0;
        saved = Save(group);
    }
    // The first save may drop what reading never rebuilds (empty list entries after the last
    // child, for one); from then on a save and a load must give back the same bytes. Mostly
    // the first save is already stable, and one load and save shows it.
    std::string resaved;
    for (int round = 0; round < 2; ++round) {
        Kry_ChannelGroup again(engine);
        if (!Load(again, saved.data(), saved.size())) std::abort();
        resaved = Save(again);
        if (resaved == saved) return 0;
        if (round == 0) saved.swap(resaved);
    }
    // For a look at the difference: ORVANE_FUZZ_DUMP=<folder> writes both saves there.
    if (const char* dump = std::getenv("ORVANE_FUZZ_DUMP")) {
        std::ofstream(std::string(dump) + "/first.cgr", std::ios::binary) << saved;
        std::ofstream(std::string(dump) + "/second.cgr", std::ios::binary) << resaved;
    }
    std::abort();
}
