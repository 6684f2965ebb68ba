#pragma once
// The translator channel of the zlib layer (see ZlibLayer.h): replaces a loader's buffer,
// which starts with the layer, by the file the layer packs.
#include "Ixo_TranslatorChannel.h"

class ZlibTranslatorChannel : public Ixo_TranslatorChannel {
public:
    ZlibTranslatorChannel();
    bool Translate(KryFileLoader* loader) override;

private:
    bool Refuse(const char* reason, const char* detail = nullptr);
};
