/*
 * Turns image files into packed 0xAARRGGBB words through SDL2_image, writes such words back as PNG
 * through libpng, and builds mipmap levels. LoadImageFile checks and reads a file and hands the
 * bytes to DecodeImage, which does the size checks, decoding and conversion to one pixel format.
 * These functions and EncodePng report failure by returning false with a reason in *error, and a
 * null error pointer is replaced by a local string so that the code below can write to it freely.
 * MakeMipChain works on the pixels alone and needs neither library.
 */
#include "ImageFile.h"

#include <SDL.h>
#include <SDL_image.h>
#include <png.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace orvimage {

namespace {

std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string ErrorText() {
    const char* text = SDL_GetError();
    return text && *text ? text : "the decoder gave no reason";
}

// Lets unique_ptr free a surface on each early return of DecodeImage.
struct SurfaceFree {
    void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};
using Surface = std::unique_ptr<SDL_Surface, SurfaceFree>;

// libpng requires that an error handler does not return. The message goes into the string that
// EncodePng registered as error pointer, then control jumps to the setjmp in WritePng, which
// returns false.
void PngError(png_structp png, png_const_charp message) {
    *static_cast<std::string*>(png_get_error_ptr(png)) = message ? message : "libpng failed";
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// Appends to the vector that WritePng registered as I/O pointer; libpng calls this many times for
// one picture.
void PngWrite(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

void PngFlush(png_structp) {}

// Only plain locals here: libpng leaves by longjmp on failure.
bool WritePng(png_structp png, png_infop info, std::vector<unsigned char>* out, int width,
              int height, png_bytepp rows) {
    // setjmp returns 0 at first and the steps below run; after a jump from PngError it returns 1.
    // It must come before the other libpng calls here, as they may fail by jumping to it.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, out, PngWrite, PngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

} // namespace

bool EncodePng(const Image& image, std::vector<unsigned char>* png, std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    // The rows below point into memory sized from pixels, so its size must match width times
    // height exactly.
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
        *error = "the picture has no pixels";
        return false;
    }
    std::vector<unsigned char> bytes(image.pixels.size() * 4);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        // PNG wants the bytes in the order R, G, B, A, whatever the machine's byte order:
        // 0x80FF4020 becomes FF 40 20 80.
        const std::uint32_t p = image.pixels[i];
        bytes[4 * i] = static_cast<unsigned char>(p >> 16);
        bytes[4 * i + 1] = static_cast<unsigned char>(p >> 8);
        bytes[4 * i + 2] = static_cast<unsigned char>(p);
        bytes[4 * i + 3] = static_cast<unsigned char>(p >> 24);
    }
    // libpng takes one pointer per row. Both vectors live here, outside WritePng, so the longjmp
    // does not skip their destructors.
    std::vector<png_bytep> rows(static_cast<std::size_t>(image.height));
    for (std::size_t y = 0; y < rows.size(); ++y)
        rows[y] = bytes.data() + y * static_cast<std::size_t>(image.width) * 4;
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, error, PngError, PngWarning);
    png_infop info = writer ? png_create_info_struct(writer) : nullptr;
    // After a failure this may hold the first part of a file, so it is of use only when the result
    // is true.
    png->clear();
    const bool done = info && WritePng(writer, info, png, image.width, image.height, rows.data());
    // Runs after success and failure alike, and accepts a null writer.
    png_destroy_write_struct(&writer, info ? &info : nullptr);
    if (!done && error->empty()) *error = "libpng failed";
    return done;
}

bool DecodeImage(const unsigned char* data, std::size_t size, const std::string& typeHint,
                 Image* image, std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    if (!data || size == 0) {
        *error = "the file is empty";
        return false;
    }
    // The second limit protects the cast to int that SDL_RWFromConstMem needs.
    if (size > kMaxImageFileBytes || size > static_cast<std::size_t>(INT32_MAX)) {
        *error = "the file is too large for a picture";
        return false;
    }
    // SDL keeps its last error until it is replaced, so an older one could otherwise be reported
    // as the reason here.
    SDL_ClearError();
    const std::string hint = Lower(typeHint);
    // TGA has no signature, so the decoder can only be told; every other format is found by
    // its signature, whatever the name says.
    SDL_RWops* source = SDL_RWFromConstMem(data, static_cast<int>(size));
    if (!source) {
        *error = ErrorText();
        return false;
    }
    // The argument 1 makes SDL_image close the source, also when decoding fails, so it is not
    // closed here.
    Surface decoded(hint == "tga" ? IMG_LoadTyped_RW(source, 1, "TGA") : IMG_Load_RW(source, 1));
    if (!decoded) {
        *error = ErrorText();
        return false;
    }
    if (decoded->w <= 0 || decoded->h <= 0 || decoded->w > kMaxImageSide ||
        decoded->h > kMaxImageSide) {
        *error = "the picture is " + std::to_string(decoded->w) + " x " +
                 std::to_string(decoded->h) + " pixels; at most " +
                 std::to_string(kMaxImageSide) + " a side are read";
        return false;
    }
    // ARGB8888 is defined on whole 32-bit words, so the copied words read as 0xAARRGGBB on either
    // byte order.
    Surface argb(SDL_ConvertSurfaceFormat(decoded.get(), SDL_PIXELFORMAT_ARGB8888, 0));
    if (!argb) {
        *error = ErrorText();
        return false;
    }
    image->width = argb->w;
    image->height = argb->h;
    image->pixels.resize(static_cast<std::size_t>(argb->w) * static_cast<std::size_t>(argb->h));
    if (SDL_LockSurface(argb.get()) != 0) {
        *error = ErrorText();
        return false;
    }
    // Copied row by row because a surface's pitch may exceed width times 4, while the rows of
    // Image are packed.
    for (int y = 0; y < argb->h; ++y)
        std::memcpy(&image->pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(argb->w)],
                    static_cast<const unsigned char*>(argb->pixels) +
                        static_cast<std::size_t>(y) * static_cast<std::size_t>(argb->pitch),
                    static_cast<std::size_t>(argb->w) * 4);
    SDL_UnlockSurface(argb.get());
    return true;
}

bool LoadImageFile(const std::string& path, Image* image, std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    // With an error code passed in, the filesystem calls report trouble through it instead of
    // throwing.
    std::error_code code;
    const std::filesystem::path file(path);
    if (!std::filesystem::is_regular_file(file, code)) {
        *error = std::filesystem::exists(file, code) ? "not a file" : "no such file";
        return false;
    }
    const std::uintmax_t size = std::filesystem::file_size(file, code);
    if (code) {
        *error = code.message();
        return false;
    }
    if (size > kMaxImageFileBytes) {
        *error = "the file is too large for a picture";
        return false;
    }
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    std::ifstream in(file, std::ios::binary);
    // read fails when fewer bytes arrive than asked for, so a file that shrank since its size was
    // taken is refused.
    if (!in || !in.read(reinterpret_cast<char*>(bytes.data()),
                        static_cast<std::streamsize>(bytes.size()))) {
        *error = "the file cannot be read";
        return false;
    }
    std::string extension = file.extension().string();
    // Drops the dot: "wall.TGA" gives "TGA", which DecodeImage lowers before comparing.
    if (!extension.empty()) extension.erase(0, 1);
    return DecodeImage(bytes.data(), bytes.size(), extension, image, error);
}

std::vector<Image> MakeMipChain(Image image) {
    std::vector<Image> chain;
    chain.push_back(std::move(image));
    // Each side halves, rounding down, and stops at 1: a 5 x 3 picture is followed by 2 x 1 and 1
    // x 1.
    while (chain.back().width > 1 || chain.back().height > 1) {
        // This reference points into chain, and push_back may move the elements, so the new level
        // is added only after the last read through it.
        const Image& above = chain.back();
        Image level;
        level.width = std::max(1, above.width / 2);
        level.height = std::max(1, above.height / 2);
        level.pixels.resize(static_cast<std::size_t>(level.width) *
                            static_cast<std::size_t>(level.height));
        for (int y = 0; y < level.height; ++y) {
            for (int x = 0; x < level.width; ++x) {
                unsigned sum[4] = {0, 0, 0, 0};
                unsigned count = 0;
                for (int dy = 0; dy < 2; ++dy) {
                    for (int dx = 0; dx < 2; ++dx) {
                        const int sx = 2 * x + dx, sy = 2 * y + dy;
                        // Happens only when a side of the level above is already 1; the mean is
                        // then taken over two texels instead of four.
                        if (sx >= above.width || sy >= above.height) continue;
                        const std::uint32_t texel =
                            above.pixels[static_cast<std::size_t>(sy) *
                                             static_cast<std::size_t>(above.width) +
                                         static_cast<std::size_t>(sx)];
                        for (int c = 0; c < 4; ++c)
                            sum[c] += (texel >> (8 * c)) & 0xFFu;
                        ++count;
                    }
                }
                std::uint32_t mean = 0;
                // Adding count / 2 rounds to nearest: 10 and 11 give (21 + 1) / 2 = 11. Four times
                // 255 gives (1020 + 2) / 4 = 255, so a channel never spills into the next one.
                for (int c = 0; c < 4; ++c)
                    mean |= ((sum[c] + count / 2) / count) << (8 * c);
                level.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(level.width) +
                             static_cast<std::size_t>(x)] = mean;
            }
        }
        chain.push_back(std::move(level));
    }
    return chain;
}

} // namespace orvimage
