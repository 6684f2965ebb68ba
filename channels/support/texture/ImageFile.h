#pragma once
// Pictures read from image files (PNG, JPEG, TGA, BMP and the other formats SDL2_image
// decodes) as rows of A8R8G8B8 words, and the chain of smaller pictures a mipmapped texture
// is made of. Shared by the texture channel and the model importer.
#include <cstdint>
#include <string>
#include <vector>

namespace orvimage {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels; // rows packed, top row first, 0xAARRGGBB
};

// The largest side a picture may have; larger ones are refused before they are converted.
inline constexpr int kMaxImageSide = 16384;
// Files larger than this are refused without being read.
inline constexpr std::uintmax_t kMaxImageFileBytes = 256u * 1024 * 1024;

// Decodes an image held in memory. `typeHint` is the file's extension or format name
// ("tga", "png", ...); TGA has no signature and is only recognised through it. False, with
// the decoder's reason in *error, when the bytes are not a picture it can read.
bool DecodeImage(const unsigned char* data, std::size_t size, const std::string& typeHint,
                 Image* image, std::string* error);

// Reads and decodes a file; the type hint is its extension.
bool LoadImageFile(const std::string& path, Image* image, std::string* error);

// The picture as a PNG file's bytes (RGBA, 8 bits a channel); the same picture always gives the
// same bytes. False, with the reason in *error, when libpng fails.
bool EncodePng(const Image& image, std::vector<unsigned char>* png, std::string* error);

// The picture followed by its halvings down to 1 x 1, each texel the mean of the (up to four)
// texels it covers in the level above.
std::vector<Image> MakeMipChain(Image image);

} // namespace orvimage
