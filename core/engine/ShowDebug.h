#pragma once
// Writes formatted debug texts into the engine's ten numbered debug text slots,
// which a host or a channel reads back and displays. It produces no messages.
#include "WinTypes.h"

class EngineInterface;

struct ORV_EXPORT ShowDebug {
    EngineInterface* engine = nullptr;

    void operator()(const char* text, int slot);
    void operator()(float value, int slot);
    void operator()(int value, int slot);
    void operator()(unsigned int value, int slot);
    void operator()(double value, int slot);
    void operator()(const char* text, float value, int slot);
    void operator()(const char* text, int value, int slot);
    void operator()(const char* text, const char* second, int slot);
};
