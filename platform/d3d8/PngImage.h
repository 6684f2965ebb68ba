#pragma once
// Reading and writing 32-bit pictures as PNG files, for screenshots of the device and for the
// reference pictures of the rendering tests. Pixels are X8R8G8B8 or A8R8G8B8 words.
#include "WinTypes.h"

#include <cstdint>
#include <string>
#include <vector>

struct PngPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels; // rows packed, top row first
};

// Writes RGB (alpha dropped) or RGBA to a temporary file beside `path` and renames it into
// place. Returns false with a message in `error` when it cannot.
ORV_EXPORT bool SavePng(const std::string& path, const std::uint32_t* pixels, int width, int height,
                        bool keepAlpha, std::string* error = nullptr);

// Reads any PNG that libpng can expand to 8-bit RGBA. Pictures wider or higher than 16384
// pixels are refused.
ORV_EXPORT bool LoadPng(const std::string& path, PngPicture* picture, std::string* error = nullptr);
