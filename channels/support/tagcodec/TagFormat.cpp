/*
 * Converts tags and paths between their stored and their printable or native forms, and reports
 * file attributes in the Windows numbering.
 */
#include "TagFormat.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

namespace tagformat {

bool MakeTag(const char* text, Tag* tag) {
    if (!text) return false;
    tag->fill('\0');
    for (std::size_t i = 0; i < kTagSize && text[i] != '\0'; ++i)
        (*tag)[i] = text[i];
    return true;
}

std::string TagToText(const Tag& tag) {
    std::string text;
    for (char c : tag) {
        // isprint is undefined for negative values, which a plain char above 0x7F may have.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isprint(byte)) {
            text += c;
        } else {
            // An escape such as \x00 takes four characters and a terminator.
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", byte);
            text += escaped;
        }
    }
    return text;
}

// A null path becomes an empty string, so callers need no check before the conversion.
std::string NativePath(const char* path) {
    std::string native = path ? path : "";
    for (char& c : native)
        if (c == '\\') c = '/';
    return native;
}

} // namespace tagformat

std::uint32_t GetTagFileAttributes(const char* path) {
    if (!path || !*path) return kTagFileAttributesInvalid;
    const std::string native = tagformat::NativePath(path);
    struct stat st {};
    if (stat(native.c_str(), &st) != 0) return kTagFileAttributesInvalid;
    std::uint32_t attributes = 0;
    if (S_ISDIR(st.st_mode)) attributes |= kTagFileAttributeDirectory;
    // Whether *we* may write it, not the mode bits: that is what decides whether a save can
    // succeed.
    if (access(native.c_str(), W_OK) != 0) attributes |= kTagFileAttributeReadOnly;
    return attributes;
}
