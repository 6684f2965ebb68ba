#pragma once
// The OpenGL backend: the device draws with the graphics card (or Mesa's llvmpipe) through
// OpenGL 3.3. Each draw runs a program generated from the device state (vertex format,
// lighting, texture stages, alpha test) and kept by its key, so a warm scene compiles nothing.
// Buffers and textures keep their bytes in ordinary memory, as on every backend; their copies
// in graphics memory are refreshed when a lock may have changed them. The back buffer is a
// framebuffer object in a headless EGL context, or in the context of the host's window, which
// it is copied to on Present.
#include "DeviceCore.h"
#include "GlContext.h"
#include "GlShaderKey.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class OpenGlDevice final : public DeviceCore {
public:
    OpenGlDevice(Direct3DObject* direct3d, std::shared_ptr<D3DFaultPlan> faults, UINT adapter,
                 D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags,
                 std::unique_ptr<GlContext> context);

    // Programs compiled so far (for tests of the cache).
    std::size_t ProgramCount() const { return programs_.size(); }

protected:
    ~OpenGlDevice() override;

    void OnSwapChain(const SwapChainSetup& setup) override;
    void OnClear(const RECT& area, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override;
    void OnDraw(const DrawCall& draw) override;
    void OnReadBack(std::uint32_t* pixels) override;
    bool OnPresent(HWND window) override;

private:
    struct Program;
    struct GlBuffer {
        unsigned name = 0;
        std::uint64_t revision = ~std::uint64_t{0};
        std::size_t size = 0;
    };
    struct GlTexture {
        unsigned name = 0;
        std::uint64_t revision = ~std::uint64_t{0};
        int baseLevel = -1;
    };

    bool Current();
    void ForgetDestroyed();
    const Program* ProgramFor(const GlShaderKey& key);
    void ApplyFixedState(const FvfLayout& layout);
    void ApplyUniforms(const Program& program);
    void BindTextures(const GlShaderKey& key);
    unsigned BufferFor(std::unordered_map<std::uint64_t, GlBuffer>& cache, const ResourceLife& owner,
                       const BYTE* data, std::size_t size, unsigned target);
    void DeleteTargets();

    std::unique_ptr<GlContext> context_;
    bool usable_ = false;
    unsigned framebuffer_ = 0;
    unsigned colorBuffer_ = 0;
    unsigned depthBuffer_ = 0;
    UINT width_ = 0;
    UINT height_ = 0;
    bool hasDepth_ = false;
    bool hasStencil_ = false;
    unsigned vertexArray_ = 0;
    unsigned streamVertices_ = 0;
    unsigned streamIndices_ = 0;
    unsigned samplers_[D3D8_MAX_TEXTURE_STAGES] = {};
    bool mirrorOnce_ = false;
    std::unordered_map<GlShaderKey, std::unique_ptr<Program>, GlShaderKeyHash> programs_;
    std::unordered_map<std::uint64_t, GlBuffer> vertexBuffers_;
    std::unordered_map<std::uint64_t, GlBuffer> indexBuffers_;
    std::unordered_map<std::uint64_t, GlTexture> textures_;
};
