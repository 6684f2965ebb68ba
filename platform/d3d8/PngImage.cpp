/*
 * Converts between packed 32-bit words, alpha in the top byte, and PNG rows through libpng. In
 * both directions one contiguous byte buffer is addressed through a vector of row pointers, which
 * small helpers holding the setjmp points pass to libpng. When libpng fails, the error handler
 * fills the caller's message string and jumps back, the helper returns false, and the caller
 * destroys the libpng structures and reports the message.
 */
#include "PngImage.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

// Limits both saving and loading, so that a picture saved here can be loaded again. The largest
// buffer is 16384 x 16384 x 4 bytes, which is 1 GiB, and each side fits an int.
constexpr int kMaxSide = 16384;

void SetError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

struct FileCloser {
    void operator()(FILE* file) const {
        if (file) std::fclose(file);
    }
};

// libpng reports errors by longjmp; the handlers below turn them into a flag and a message
// kept here, and the callers check setjmp before any C++ object with a destructor is made
// inside the jump range.
void ErrorHandler(png_structp png, png_const_charp message) {
    auto* text = static_cast<std::string*>(png_get_error_ptr(png));
    if (text) *text = message ? message : "libpng error";
    png_longjmp(png, 1);
}
// Without a handler of its own libpng would print warnings to stderr; this one drops them.
void WarningHandler(png_structp, png_const_charp) {}

// The steps that libpng may abandon by longjmp live in functions of their own that touch no
// local object after setjmp.
bool WriteAll(png_structp png, png_infop info, FILE* file, int width, int height, bool alpha,
              png_bytepp rows) {
    // setjmp returns zero when called directly, and nonzero when ErrorHandler jumps back to it.
    // Each helper sets its own jump point, because one set in a function that has returned must
    // not be jumped to.
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

bool ReadHeader(png_structp png, png_infop info, FILE* file, png_uint_32* width,
                png_uint_32* height, std::size_t* rowBytes) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    // LoadPng has already read the eight signature bytes, so libpng must be told not to look for
    // them.
    png_set_sig_bytes(png, 8);
    // Must come before png_read_info, which checks the header's size against these limits and
    // raises an error if it is too large.
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_read_info(png, info);
    *width = png_get_image_width(png, info);
    *height = png_get_image_height(png, info);
    // These transforms bring each colour type to four 8-bit channels: palettes and low-depth greys
    // are expanded, 16-bit samples cut to 8, grey copied to RGB, and opaque alpha added where
    // there is none.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    // Makes the row size reflect the transforms: an RGB picture 100 pixels wide now reports 400
    // bytes a row, not 300.
    png_read_update_info(png, info);
    *rowBytes = png_get_rowbytes(png, info);
    return true;
}

bool ReadRows(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    // Reads on to the end chunk, so that a file cut short after its pixels still counts as a
    // failure.
    png_read_end(png, nullptr);
    return true;
}

} // namespace

bool SavePng(const std::string& path, const std::uint32_t* pixels, int width, int height,
             bool keepAlpha, std::string* error) {
    if (!pixels || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
        SetError(error, "SavePng: bad picture size");
        return false;
    }
    const int channels = keepAlpha ? 4 : 3;
    std::vector<png_byte> rows(static_cast<std::size_t>(width) * height * channels);
    // Shifts give the same bytes on any byte order: 0x80FF4020 becomes FF 40 20, followed by 80
    // when alpha is kept.
    for (std::size_t i = 0, n = static_cast<std::size_t>(width) * height; i < n; ++i) {
        const std::uint32_t p = pixels[i];
        png_byte* out = &rows[i * channels];
        out[0] = static_cast<png_byte>(p >> 16);
        out[1] = static_cast<png_byte>(p >> 8);
        out[2] = static_cast<png_byte>(p);
        if (keepAlpha) out[3] = static_cast<png_byte>(p >> 24);
    }
    std::vector<png_bytep> rowPointers(height);
    for (int y = 0; y < height; ++y)
        rowPointers[y] = &rows[static_cast<std::size_t>(y) * width * channels];

    // Staying in the target's directory keeps the rename within one file system, and the process
    // id keeps two processes from sharing a temporary file.
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    std::unique_ptr<FILE, FileCloser> file(std::fopen(temporary.c_str(), "wb"));
    if (!file) {
        SetError(error, "SavePng: cannot create " + temporary);
        return false;
    }
    // Must outlive the libpng structure, whose error handler writes to it.
    std::string message;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, ErrorHandler, WarningHandler);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const bool ok = png && info &&
                    WriteAll(png, info, file.get(), width, height, keepAlpha, rowPointers.data());
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    // fflush moves the stdio buffer to the kernel, and fsync moves it on to the disk. Doing both
    // before the rename keeps a crash from leaving the final name on an incomplete file.
    const bool flushed = std::fflush(file.get()) == 0 && ::fsync(fileno(file.get())) == 0;
    file.reset();
    if (!ok || !flushed) {
        std::remove(temporary.c_str());
        SetError(error, "SavePng: cannot write " + path + (message.empty() ? "" : ": " + message));
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        SetError(error, "SavePng: cannot rename to " + path);
        return false;
    }
    return true;
}

bool LoadPng(const std::string& path, PngPicture* picture, std::string* error) {
    if (!picture) return false;
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        SetError(error, "LoadPng: cannot open " + path);
        return false;
    }
    png_byte signature[8];
    if (std::fread(signature, 1, 8, file.get()) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
        SetError(error, "LoadPng: not a PNG file: " + path);
        return false;
    }
    std::string message;
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, ErrorHandler, WarningHandler);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
        SetError(error, "LoadPng: out of memory");
        return false;
    }
    std::vector<png_byte> rows;
    std::vector<png_bytep> rowPointers;
    png_uint_32 width = 0, height = 0;
    std::size_t rowBytes = 0;
    bool ok = ReadHeader(png, info, file.get(), &width, &height, &rowBytes);
    // The buffer below is sized at four bytes a pixel, so a longer row would make libpng write
    // past its end.
    if (ok && rowBytes != static_cast<std::size_t>(width) * 4) {
        message = "unexpected row layout";
        ok = false;
    }
    if (ok) {
        rows.resize(static_cast<std::size_t>(width) * height * 4);
        rowPointers.resize(height);
        for (png_uint_32 y = 0; y < height; ++y)
            rowPointers[y] = &rows[static_cast<std::size_t>(y) * width * 4];
        ok = ReadRows(png, rowPointers.data());
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) {
        SetError(error, "LoadPng: cannot read " + path + (message.empty() ? "" : ": " + message));
        return false;
    }
    // Reached only after a complete read, so a load that returns false leaves the caller's picture
    // as it was.
    picture->width = static_cast<int>(width);
    picture->height = static_cast<int>(height);
    picture->pixels.resize(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < picture->pixels.size(); ++i) {
        const png_byte* p = &rows[i * 4];
        picture->pixels[i] = (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[0]} << 16) |
                             (std::uint32_t{p[1]} << 8) | p[2];
    }
    return true;
}
