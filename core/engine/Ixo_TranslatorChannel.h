#pragma once
// The operation of a translator channel type: it removes one translation layer
// (an "MRKF" header naming the translator, then its data) from the buffer of a
// file loader. Translator channels live in their own modules.
#include "Kry_Channel.h"

class KryFileLoader;

class ORV_EXPORT Ixo_TranslatorChannel : public Kry_Channel {
public:
    ~Ixo_TranslatorChannel() override;
    // Called with the loader positioned right after the layer's header block.
    // Replaces the loader's buffer by the translated content; false, with the
    // buffer unchanged, when the layer cannot be translated.
    virtual bool Translate(KryFileLoader* loader) = 0;
};
