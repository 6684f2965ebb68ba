// Loads a channel group holding object data records from arbitrary bytes, through an engine
// with the real file-loader, file-saver and object data modules.
//
// A group that loads is saved and loaded again; after the first round (which may drop blocks
// that reading ignored), saving and loading must reproduce the same bytes. Every mesh of the
// input, once saved, runs the operations that walk its arrays: bounds, texture generators,
// offsets.
#include "FuzzScratch.h"
#include "Ixo_DX8_ObjectDataChannel.h"
#include "Kry_ChannelGroup.h"
#include "ObjectDataInstallation.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

FuzzInstallation* installation = nullptr;

bool Load(Kry_ChannelGroup& group, const char* data, std::size_t size) {
    auto buffer = std::make_unique<char[]>(size ? size : 1);
    if (size) std::memcpy(buffer.get(), data, size);
    return group.LoadChannelGroupFromBuffer("fuzz.cgr", static_cast<int>(size), buffer.get(), true);
}

void Exercise(Ixo_DX8_ObjectDataChannel& mesh) {
    mesh.GetBoundingBoxMin();
    mesh.GetObjectTransformedMinMaxBox();
    mesh.GetIfObjectIsVisible();
    for (int set = 0; set < Ixo_DX8_ObjectDataChannel::kTextureSetCount; ++set) {
        mesh.NormalizeTexture(set);
        VertTUVOffset offset;
        offset.scaleU = 2.0f;
        offset.offsetV = 0.5f;
        mesh.SetTUVOffSet(set, offset);
        for (int mode = 0; mode <= 7; ++mode)
            mesh.MapTexture(set, mode, false);
    }
    mesh.RemapTexture();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    installation = MakeObjectDataInstallation(FuzzScratchRoot() + "/orvane-fuzz-objectdata-" +
                                              std::to_string(getpid()));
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
        saved = SaveGroup(engine, group);
        for (int i = 0; i < group.GetChannelCount(); ++i) {
            Kry_Channel* channel = group.GetChannel(i);
            if (channel && channel->GetChannelType().typeGuid == kObjectDataChannelGuid)
                Exercise(*static_cast<Ixo_DX8_ObjectDataChannel*>(channel));
        }
    }
    // The first save may drop blocks that reading ignored; from then on a save and a load
    // must give back the same bytes, which one load and save mostly shows at once.
    std::string resaved;
    for (int round = 0; round < 2; ++round) {
        Kry_ChannelGroup again(engine);
        if (!Load(again, saved.data(), saved.size())) std::abort();
        resaved = SaveGroup(engine, again);
        if (resaved == saved) return 0;
        if (round == 0) saved.swap(resaved);
    }
    std::abort();
}
