#include "ZlibTranslatorChannel.h"

#include "ChannelModule.h"
#include "EngineInterface.h"
#include "KryFileLoader.h"
#include "ZlibLayer.h"

#include <cstdlib>
#include <string>

ORV_CHANNEL_MODULE(ZlibTranslatorChannel, "Zlib Translator", zliblayer::kTranslatorGuid,
                   zliblayer::kTranslatorGuid, 0)

ZlibTranslatorChannel::ZlibTranslatorChannel() {
    SetChannelName("Zlib Translator");
}

bool ZlibTranslatorChannel::Refuse(const char* reason, const char* detail) {
    if (engine) {
        if (detail)
            engine->showErrorMessage(reason, detail);
        else
            engine->showErrorMessage(reason);
    }
    return false;
}

bool ZlibTranslatorChannel::Translate(KryFileLoader* loader) {
    if (!loader) return false;
    // The loader stands after the GUID chunk of the "MRKF" item; the size and the stream follow.
    std::int32_t declared = 0;
    if (!loader->ReadInt(&declared))
        return Refuse("Zlib translator: the layer has no unpacked size");
    const auto unpackedSize = static_cast<std::uint32_t>(declared);
    if (unpackedSize > zliblayer::kMaxUnpackedSize)
        return Refuse("Zlib translator: the unpacked size is over the limit of 256 MiB:",
                      std::to_string(unpackedSize).c_str());

    const DWORD streamSize = loader->GetSizeDataBlock(true);
    const auto* stream = reinterpret_cast<const unsigned char*>(loader->GetBuffer());
    // The layer must close the file: bytes after the stream would be lost silently otherwise.
    if (!stream || streamSize == 0 ||
        static_cast<std::int64_t>(loader->GetBufferPosition()) + streamSize !=
            static_cast<std::int64_t>(loader->GetBufferSize()))
        return Refuse("Zlib translator: the packed stream does not end where the file ends");

    // One spare byte keeps malloc from being asked for nothing.
    auto* unpacked = static_cast<unsigned char*>(std::malloc(std::size_t{unpackedSize} + 1));
    if (!unpacked) return Refuse("Zlib translator: out of memory");
    std::string error;
    if (!zliblayer::Unpack(stream, streamSize, unpackedSize, unpacked, &error)) {
        std::free(unpacked);
        return Refuse("Zlib translator:", error.c_str());
    }
    // The loader frees the buffer it is given; the old buffer (holding `stream`) goes now.
    loader->SetBuffer(reinterpret_cast<char*>(unpacked), static_cast<int>(unpackedSize), true);
    return true;
}
