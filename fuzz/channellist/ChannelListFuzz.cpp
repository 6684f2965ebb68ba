// Builds the channel catalogue from arbitrary bytes as channel.lst, the way the engine does at
// start-up (the cache, then the scan of the channels folder), through the real file-loader,
// file-saver and directory modules.
//
// Whatever the catalogue keeps must survive its own save and load: the entries read back from
// the file it writes are the ones it held. Modules named by the input are never loaded: that is
// the engine's business once a type is used, and the input could name any library.
//
// The installation lives at a fixed folder, so that the seeds (written for that folder, see
// MakeSeeds.cpp) name the right install directory; run one instance at a time.
#include "FuzzInstallation.h"
#include "FuzzScratch.h"

#include "ChannelList.h"
#include "EngineInterfaceExt.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#ifndef ORVANE_FUZZ_CATALOGUE_DIR
#define ORVANE_FUZZ_CATALOGUE_DIR "/dev/shm/orvane-fuzz-channellist"
#endif

namespace {

FuzzInstallation* installation = nullptr;

constexpr int kRoundTripSlots = 4096;

using Entry = std::tuple<int, std::string, std::string>; // slot, type bytes, file name

std::vector<Entry> Entries(ChannelList* catalogue) {
    std::vector<Entry> entries;
    for (int i = 0; i < catalogue->GetItemCount(); ++i) {
        ChannelListItem* item = catalogue->GetItem(i);
        if (!item) continue;
        unsigned char type[ChannelType::kFileSize];
        item->type.ToBytes(type);
        const char* file = item->fileName.GetString();
        entries.emplace_back(item->index, std::string(reinterpret_cast<char*>(type), sizeof type),
                             file ? file : "Save Error");
        // Lookups by type answer for every entry they can see.
        (void)catalogue->GetOnDisk(item->type.typeGuid);
        (void)catalogue->GetChannelType(item->type.typeGuid);
    }
    return entries;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Without the seeds' folder the harness still runs, below the scratch folder; the seeds'
    // caches then belong to another installation and are dropped, as the engine would.
    const std::filesystem::path folder = ORVANE_FUZZ_CATALOGUE_DIR;
    installation = new FuzzInstallation(access(folder.parent_path().c_str(), W_OK) == 0
                                            ? folder.string()
                                            : FuzzScratchRoot() + "/orvane-fuzz-channellist");
    installation->Start();
    std::atexit([] { delete installation; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string cache = installation->Folder() + "/channel.lst";
    {
        std::ofstream out(cache, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    ChannelList* catalogue = installation->Engine()->interfaceExt->GetChannelList();
    catalogue->CreateChannelList();
    (void)Entries(catalogue);
    // A cache may place an entry at any slot below 65536; the round trip of such a sparse
    // catalogue checks nothing a dense one does not, at a hundred times the cost.
    if (catalogue->GetItemCount() > kRoundTripSlots) return 0;

    // The input may map the file-saver type to a file that is gone or holds another type;
    // then nothing is written, as at a shutdown without the saver module.
    if (!catalogue->SaveChannelList()) return 0;
    // Taken after the save: making the saver channel may refresh the saver's own entry with
    // the version its module reports.
    const std::vector<Entry> built = Entries(catalogue);
    catalogue->Release();
    if (!catalogue->LoadChannelList()) std::abort();
    const std::vector<Entry> reloaded = Entries(catalogue);
    if (reloaded != built) {
        // For a look at the difference: ORVANE_FUZZ_DUMP=1 prints both lists of entries.
        if (std::getenv("ORVANE_FUZZ_DUMP")) {
            for (const auto* list : {&built, &reloaded}) {
                std::fprintf(stderr, "%s:\n", list == &built ? "built" : "reloaded");
                for (const auto& [slot, type, file] : *list)
                    std::fprintf(stderr, "  %d %.80s %s\n", slot, type.c_str(), file.c_str());
            }
        }
        std::abort();
    }
    return 0;
}
