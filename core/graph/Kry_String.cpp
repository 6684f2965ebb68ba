/*
 * Keeps one malloc'd text, replaced whole by a set or an append and edited in place for cuts and
 * case changes. New text is completed before the old is freed, so a failed allocation leaves the
 * old text standing and a source inside the old text stays readable while it is copied. Without a
 * text, the in-place edits do nothing.
 */
#include "Kry_String.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

Kry_String::~Kry_String() {
    std::free(text);
}

void Kry_String::SetString(const char* newText) {
    if (!newText) {
        std::free(text);
        text = nullptr;
        return;
    }
    std::size_t length = strnlen(newText, kMaxLength);
    // n + 2 bytes, as the storage of the shared layout has always been sized.
    char* copy = static_cast<char*>(std::malloc(length + 2));
    if (!copy) return;
    std::memcpy(copy, newText, length);
    copy[length] = '\0';
    std::free(text);
    text = copy;
}

void Kry_String::AddString(const char* extra) {
    if (!extra) return;
    if (!text) {
        SetString(extra);
        return;
    }
    std::size_t have = std::strlen(text);
    if (have >= static_cast<std::size_t>(kMaxLength)) return;
    // Only the part that fits is appended: with 65530 characters held, at most 4 more are taken.
    std::size_t room = static_cast<std::size_t>(kMaxLength) - have;
    std::size_t add = strnlen(extra, room);
    if (add == 0) return;
    char* grown = static_cast<char*>(std::malloc(have + add + 2));
    if (!grown) return;
    std::memcpy(grown, text, have);
    std::memcpy(grown + have, extra, add);
    grown[have + add] = '\0';
    std::free(text);
    text = grown;
}

void Kry_String::SetMaxCars(int max) {
    if (max <= 0 || !text) return;
    if (std::strlen(text) > static_cast<std::size_t>(max)) text[max] = '\0';
}

void Kry_String::StrLwr() {
    if (!text) return;
    // tolower is not defined for negative values other than EOF, hence the cast to unsigned char
    // first.
    for (char* p = text; *p; ++p)
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
}

void Kry_String::StrUpr() {
    if (!text) return;
    for (char* p = text; *p; ++p)
        *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
}

char* Kry_String::MakeFULLName(char* path) {
    if (!path) return path;
    std::size_t length = std::strlen(path);
    std::size_t last = 0;
    for (std::size_t i = 1; i < length; ++i)
        if (path[i] == '\\' || path[i] == '/') last = i;
    if (last == 0) return path;
    // The count takes in the terminator: for "dir/a.txt", length 9 and last 3 move 6 bytes,
    // leaving "a.txt".
    std::memmove(path, path + last + 1, length - last);
    return path;
}
