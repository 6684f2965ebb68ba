#pragma once
// An owned, heap-allocated C string of at most 65534 characters, or no text at
// all (null). Its layout is shared with the channel modules.
#include "WinTypes.h"

class ORV_EXPORT Kry_String {
public:
    static constexpr int kMaxLength = 65534;

    Kry_String() = default;
    virtual ~Kry_String();

    Kry_String(const Kry_String&) = delete;
    Kry_String& operator=(const Kry_String&) = delete;

    void SetString(const char* text);
    void AddString(const char* text);
    void SetMaxCars(int max);
    const char* GetString() const { return text; }
    void StrLwr();
    void StrUpr();

    // Cuts `path` in place to the file name after its last '\' or '/' (a
    // separator at position 0 does not count). Does not touch the object.
    static char* MakeFULLName(char* path);

private:
    char* text = nullptr;
};
