#pragma once
// What decides the code of the shaders that draw with a given device state: the vertex format,
// the lighting set-up, the texture stages and the alpha test. Everything else (matrices, colours,
// light positions, reference values) reaches the shaders as uniforms, so a scene needs only a
// handful of programs, each compiled once.
#include "DeviceCore.h"

#include <array>
#include <cstdint>
#include <string>

struct GlShaderKey {
    // Vertex format.
    std::uint8_t pretransformed = 0;
    std::uint8_t normal = 0;
    std::uint8_t pointSize = 0;
    std::uint8_t diffuse = 0;
    std::uint8_t specular = 0;
    std::uint8_t texSets = 0;
    std::array<std::uint8_t, 8> texSize{};
    // Lighting: the type of each enabled light in order (0 for none), the material sources as
    // colour vertex leaves them.
    std::uint8_t lighting = 0;
    std::uint8_t normalize = 0;
    std::uint8_t localViewer = 0;
    std::uint8_t specularEnable = 0;
    std::uint8_t flat = 0;
    std::array<std::uint8_t, 8> lightTypes{};
    std::array<std::uint8_t, 4> materialSources{};
    // Texture stages up to the first disabled one.
    struct Stage {
        std::uint8_t colorOp = 0, alphaOp = 0;
        std::array<std::uint8_t, 3> colorArgs{}; // arguments 1, 2 and 0
        std::array<std::uint8_t, 3> alphaArgs{};
        std::uint8_t resultTemp = 0;
        std::uint8_t texture = 0; // 0: none, 1: with alpha, 2: without
        std::uint8_t texGen = 0;
        std::uint8_t texSet = 0;
        std::uint8_t transformCount = 0;
        std::uint8_t projected = 0;
    };
    std::uint8_t stages = 0;
    std::array<Stage, 8> stage{};
    std::uint8_t alphaTest = 0;
    std::uint8_t alphaFunc = 0;

    bool operator==(const GlShaderKey& other) const;
};

struct GlShaderKeyHash {
    std::size_t operator()(const GlShaderKey& key) const;
};

// The key of the device state for a draw in vertex format `layout`.
GlShaderKey MakeGlShaderKey(const DeviceState& state, const FvfLayout& layout);

// GLSL 3.30 sources of the program for a key.
std::string GlVertexShaderSource(const GlShaderKey& key);
std::string GlFragmentShaderSource(const GlShaderKey& key);

// Attribute locations the device binds the vertex format to.
enum GlAttribute : unsigned {
    kAttribPosition = 0,
    kAttribNormal = 1,
    kAttribPointSize = 2,
    kAttribDiffuse = 3,
    kAttribSpecular = 4,
    kAttribTex0 = 5, // to 12
};
