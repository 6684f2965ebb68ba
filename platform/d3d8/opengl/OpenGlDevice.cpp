/*
 * Carries out a Direct3D 8 device's clears, draws, read-backs and presents with OpenGL. The
 * picture is drawn into an off-screen framebuffer whose first row is the top one, and a window
 * context gets it by a flipped blit. A draw goes from key to program, then fixed state, uniforms,
 * textures and vertex data. Programs are cached by key, and textures and buffers by resource
 * serial with the revision last uploaded. OpenGL calls need the context current on the calling
 * thread, so the hooks check Current() first and the private helpers rely on it.
 */
#include "OpenGlDevice.h"

#include "NormalMatrix.h"
#include "Window.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Holds a matrix in Direct3D's layout: vectors are rows multiplied from the left, and the
// translation sits in the fourth row.
struct Mat4 {
    float m[4][4];
};

Mat4 ToMat(const D3DMATRIX& d) {
    Mat4 r;
    std::memcpy(r.m, d.m, sizeof(r.m));
    return r;
}

// With row vectors the left matrix applies first, so world times view takes a point through the
// world matrix and then the view matrix.
Mat4 Mul(const Mat4& a, const Mat4& b) {
    Mat4 r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] +
                        a.m[i][3] * b.m[3][j];
    return r;
}

// Direct3D passes float render states as the bits of a DWORD, so 0x3F800000 is 1.0. A numeric cast
// would give about a billion instead. The bits may also spell NaN or infinity, which callers check
// for.
float AsFloat(DWORD bits) {
    return std::bit_cast<float>(bits);
}

// Splits 0xAARRGGBB into red, green, blue, alpha order, the order OpenGL expects: 0xFF800000 gives
// about (0.5, 0, 0, 1).
void UnpackColor(D3DCOLOR c, float out[4]) {
    out[0] = static_cast<float>((c >> 16) & 0xFF) / 255.0f;
    out[1] = static_cast<float>((c >> 8) & 0xFF) / 255.0f;
    out[2] = static_cast<float>(c & 0xFF) / 255.0f;
    out[3] = static_cast<float>(c >> 24) / 255.0f;
}

GLenum PrimitiveMode(D3DPRIMITIVETYPE type) {
    switch (type) {
    case D3DPT_POINTLIST:
        return GL_POINTS;
    case D3DPT_LINELIST:
        return GL_LINES;
    case D3DPT_LINESTRIP:
        return GL_LINE_STRIP;
    case D3DPT_TRIANGLESTRIP:
        return GL_TRIANGLE_STRIP;
    case D3DPT_TRIANGLEFAN:
        return GL_TRIANGLE_FAN;
    default:
        return GL_TRIANGLES;
    }
}

GLenum BlendFactor(DWORD factor) {
    switch (factor) {
    case D3DBLEND_ZERO:
        return GL_ZERO;
    case D3DBLEND_SRCCOLOR:
        return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR:
        return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA:
        return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA:
        return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA:
        return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA:
        return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR:
        return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR:
        return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT:
        return GL_SRC_ALPHA_SATURATE;
    default:
        // This also catches the two BOTH... factors, which set source and destination together;
        // ApplyFixedState replaces them after the call.
        return GL_ONE;
    }
}

GLenum BlendEquation(DWORD op) {
    switch (op) {
    case D3DBLENDOP_SUBTRACT:
        return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT:
        return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN:
        return GL_MIN;
    case D3DBLENDOP_MAX:
        return GL_MAX;
    default:
        return GL_FUNC_ADD;
    }
}

// Sorts Direct3D's filters into OpenGL's two kinds. Anisotropic and the cubic filters, which are
// numbered from FLATCUBIC up, are drawn as linear; none and point count as nearest.
bool LinearFilter(DWORD filter) {
    return filter == D3DTEXF_LINEAR || filter == D3DTEXF_ANISOTROPIC || filter >= D3DTEXF_FLATCUBIC;
}

// Returns a shader the caller has to delete, or 0 with the compiler's message in `log`. On success
// `log` is left as it was.
GLuint Compile(GLenum type, const std::string& source, std::string* log) {
    const GLuint shader = glCreateShader(type);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        // The zeroed buffer and the size less one keep the message terminated, even if the driver
        // writes nothing.
        char buffer[2048] = {};
        glGetShaderInfoLog(shader, sizeof(buffer) - 1, nullptr, buffer);
        *log = buffer;
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

} // namespace

// Holds a linked program and its uniform locations. A name of 0 marks a key whose shaders failed
// to build. A location of -1 means the program does not use that uniform, and OpenGL ignores
// writes to it.
struct OpenGlDevice::Program {
    GLuint name = 0;
    GLint worldViewProjection = -1, worldView = -1, normalMatrix = -1, screen = -1,
          pointSize = -1, texMatrix = -1;
    GLint material = -1, power = -1, globalAmbient = -1;
    GLint lightDiffuse = -1, lightSpecular = -1, lightAmbient = -1, lightPosition = -1,
          lightDirection = -1, lightAttenuation = -1, lightSpot = -1;
    GLint factor = -1, alphaRef = -1;
};

OpenGlDevice::OpenGlDevice(Direct3DObject* direct3d, std::shared_ptr<D3DFaultPlan> faults,
                           UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags,
                           std::unique_ptr<GlContext> context)
    : DeviceCore(direct3d, std::move(faults), adapter, type, focusWindow, behaviorFlags),
      context_(std::move(context)) {
    TrackDestroyedResources();
    // Without a working context the device still exists, but usable_ stays false and the drawing
    // hooks return early.
    if (!context_ || !context_->MakeCurrent()) return;
    usable_ = true;
    glGenVertexArrays(1, &vertexArray_);
    // A core profile context draws nothing without a bound vertex array object; this one serves
    // all draws.
    glBindVertexArray(vertexArray_);
    glGenBuffers(1, &streamVertices_);
    glGenBuffers(1, &streamIndices_);
    glGenSamplers(D3D8_MAX_TEXTURE_STAGES, samplers_);
    // The samplers stay bound to their units for the device's life. They override the filter and
    // wrap settings of a texture, so one texture can be sampled differently in two stages.
    for (GLuint s = 0; s < D3D8_MAX_TEXTURE_STAGES; ++s)
        glBindSampler(s, samplers_[s]);
    // The wrap mode is core from OpenGL 4.4 on and an extension before that. BindTextures uses
    // plain mirroring where both are missing.
    mirrorOnce_ = epoxy_gl_version() >= 44 ||
                  epoxy_has_gl_extension("GL_ARB_texture_mirror_clamp_to_edge");
    // Flat shading takes a triangle's first vertex (the second of a fan's), as Direct3D does.
    glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    // Without this OpenGL ignores the gl_PointSize that the vertex shader writes.
    glEnable(GL_PROGRAM_POINT_SIZE);
    // The scissor test stays on from here, and clears and draws set the box themselves. Code that
    // turns it off, as OnPresent does, has to turn it on again.
    glEnable(GL_SCISSOR_TEST);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

OpenGlDevice::~OpenGlDevice() {
    // If the context cannot be made current there is nothing valid to delete the names in, so they
    // are left to go with the context. context_ is a member and is still alive while this body
    // runs.
    if (!usable_ || !Current()) return;
    for (auto& [key, program] : programs_)
        glDeleteProgram(program->name);
    for (auto* cache : {&vertexBuffers_, &indexBuffers_})
        for (auto& [serial, buffer] : *cache)
            glDeleteBuffers(1, &buffer.name);
    for (auto& [serial, texture] : textures_)
        glDeleteTextures(1, &texture.name);
    glDeleteSamplers(D3D8_MAX_TEXTURE_STAGES, samplers_);
    glDeleteBuffers(1, &streamVertices_);
    glDeleteBuffers(1, &streamIndices_);
    glDeleteVertexArrays(1, &vertexArray_);
    DeleteTargets();
}

bool OpenGlDevice::Current() {
    // The order matters: a device made without a context has usable_ false, and the test stops
    // before the null pointer is followed.
    return usable_ && context_->MakeCurrent();
}

// Names are set back to 0, so a second call, or one for a back buffer without depth, finds nothing
// to delete. The context must be current.
void OpenGlDevice::DeleteTargets() {
    if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
    if (colorBuffer_) glDeleteRenderbuffers(1, &colorBuffer_);
    if (depthBuffer_) glDeleteRenderbuffers(1, &depthBuffer_);
    framebuffer_ = colorBuffer_ = depthBuffer_ = 0;
}

// Frees the OpenGL copies of resources that have been destroyed since the last call. The caches
// are keyed by serial rather than by pointer, so a new resource at an old address cannot pick up a
// stale entry. Deleting needs the current context, which is why this runs from OnDraw and
// OnPresent.
void OpenGlDevice::ForgetDestroyed() {
    for (std::uint64_t serial : TakeDestroyedResources()) {
        for (auto* cache : {&vertexBuffers_, &indexBuffers_}) {
            const auto found = cache->find(serial);
            if (found == cache->end()) continue;
            glDeleteBuffers(1, &found->second.name);
            cache->erase(found);
        }
        const auto found = textures_.find(serial);
        if (found != textures_.end()) {
            glDeleteTextures(1, &found->second.name);
            textures_.erase(found);
        }
    }
}

// ------------------------------------------------------------------ the back buffer

void OpenGlDevice::OnSwapChain(const SwapChainSetup& setup) {
    if (!Current()) return;
    // The old targets go before the new ones are made, so the two sets do not take up memory
    // together.
    DeleteTargets();
    width_ = setup.width;
    height_ = setup.height;
    hasDepth_ = setup.depth;
    // Stencil exists with D24S8 alone. Other depth formats get a 16-bit depth buffer, and OnClear
    // skips the stencil flag for them.
    hasStencil_ = setup.depth && setup.depthFormat == D3DFMT_D24S8;
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glGenRenderbuffers(1, &colorBuffer_);
    glBindRenderbuffer(GL_RENDERBUFFER, colorBuffer_);
    // Without alpha in the format the blender reads the destination's alpha as one, as RGB8 does.
    glRenderbufferStorage(GL_RENDERBUFFER, setup.format == D3DFMT_A8R8G8B8 ? GL_RGBA8 : GL_RGB8,
                          static_cast<GLsizei>(width_), static_cast<GLsizei>(height_));
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colorBuffer_);
    if (hasDepth_) {
        glGenRenderbuffers(1, &depthBuffer_);
        glBindRenderbuffer(GL_RENDERBUFFER, depthBuffer_);
        glRenderbufferStorage(GL_RENDERBUFFER,
                              hasStencil_ ? GL_DEPTH24_STENCIL8 : GL_DEPTH_COMPONENT16,
                              static_cast<GLsizei>(width_), static_cast<GLsizei>(height_));
        glFramebufferRenderbuffer(GL_FRAMEBUFFER,
                                  hasStencil_ ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                                  GL_RENDERBUFFER, depthBuffer_);
    }
    // An incomplete framebuffer is reported and the set-up goes on; OpenGL then rejects drawing
    // into it with an error instead of stopping the program.
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        std::fprintf(stderr, "orvane: the OpenGL back buffer of %ux%u is incomplete\n", width_,
                     height_);
    // A new back buffer starts black with the far depth, as on every backend.
    glScissor(0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_));
    // glClear obeys the write masks and the scissor box, and an earlier draw may have left them
    // narrowed, so they are opened before the first clear.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClearDepth(1.0);
    glClearStencil(0);
    // Bits for a buffer that is not attached have no effect, so depth and stencil need no test
    // here.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

void OpenGlDevice::OnClear(const RECT& area, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
    if (!Current()) return;
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    // The scissor box limits the clear to the area. Rows are stored from the top, so area.top
    // serves as OpenGL's y without a flip.
    glScissor(area.left, area.top, area.right - area.left, area.bottom - area.top);
    GLbitfield bits = 0;
    if (flags & D3DCLEAR_TARGET) {
        float c[4];
        UnpackColor(color, c);
        // A draw may have switched off colour channels or depth writes, which would also hold back
        // the clear. The next draw sets its own masks again in ApplyFixedState.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(c[0], c[1], c[2], c[3]);
        bits |= GL_COLOR_BUFFER_BIT;
    }
    if ((flags & D3DCLEAR_ZBUFFER) && hasDepth_) {
        glDepthMask(GL_TRUE);
        glClearDepth(z);
        bits |= GL_DEPTH_BUFFER_BIT;
    }
    if ((flags & D3DCLEAR_STENCIL) && hasStencil_) {
        glStencilMask(0xFF);
        // The buffer has eight stencil bits, so the value is cut to them: 0x1FF clears to 0xFF.
        glClearStencil(static_cast<GLint>(stencil & 0xFF));
        bits |= GL_STENCIL_BUFFER_BIT;
    }
    if (bits) glClear(bits);
}

void OpenGlDevice::OnReadBack(std::uint32_t* pixels) {
    // `pixels` must have room for width_ * height_ values. The product is taken in size_t so that
    // a large picture does not overflow 32 bits.
    const std::size_t count = static_cast<std::size_t>(width_) * height_;
    if (!Current()) {
        // Without a context the caller still gets defined pixels, opaque black.
        std::fill_n(pixels, count, 0xFF000000u);
        return;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    // Read as BGRA in reversed 8-8-8-8 words, each pixel arrives as 0xAARRGGBB, the layout of
    // D3DCOLOR. The top row comes first, because that is how the framebuffer keeps it, so no flip
    // is needed.
    glReadPixels(0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_), GL_BGRA,
                 GL_UNSIGNED_INT_8_8_8_8_REV, pixels);
}

bool OpenGlDevice::OnPresent(HWND window) {
    // False means that nothing was shown here: the context is off-screen, the window is not the
    // one of the swap chain, or the context cannot be made current.
    if (!usable_ || !context_->IsWindow() || window != Setup().window || !Current()) return false;
    ForgetDestroyed();
    int w = 0, h = 0;
    context_->DrawableSize(&w, &h);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // Both the clear and the blit are cut by the scissor box, which still holds the last draw's
    // viewport, so the test is off until the window is filled.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // The back buffer keeps the top row first; the window's first row is its bottom one.
    glBlitFramebuffer(0, 0, static_cast<GLint>(width_), static_cast<GLint>(height_), 0, h, w, 0,
                      GL_COLOR_BUFFER_BIT, GL_LINEAR);
    // Restores what the other hooks count on: an enabled scissor test and the device's own
    // framebuffer.
    glEnable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    context_->Swap();
    if (context_->KeepsFrames()) {
        // The window keeps it (for screenshots); the picture itself is on screen already.
        try {
            // The pixels are read from the device's framebuffer, because the window's own buffer
            // has undefined contents after a swap.
            OnReadBack(window->FrameStorage(static_cast<int>(width_), static_cast<int>(height_)));
        } catch (const std::bad_alloc&) {
            // The frame is shown; only the window's copy of it is missing.
        }
    }
    return true;
}

// ------------------------------------------------------------------ programs

const OpenGlDevice::Program* OpenGlDevice::ProgramFor(const GlShaderKey& key) {
    // Returns the program for a key, building it on first use. A failed build returns null the
    // first time; later calls find the stored entry, whose name is 0, so callers have to test
    // both.
    const auto found = programs_.find(key);
    if (found != programs_.end()) return found->second.get();
    auto program = std::make_unique<Program>();
    // Counts attempts to build, failed ones included, but not hits in the cache.
    if (Faults()) ++Faults()->counts.programs;
    std::string log;
    const GLuint vs = Compile(GL_VERTEX_SHADER, GlVertexShaderSource(key), &log);
    const GLuint fs = vs ? Compile(GL_FRAGMENT_SHADER, GlFragmentShaderSource(key), &log) : 0;
    if (!vs || !fs) {
        std::fprintf(stderr, "orvane: OpenGL shader does not compile: %s\n", log.c_str());
        if (vs) glDeleteShader(vs);
        // The empty entry is kept so that a key that cannot be built is compiled and reported
        // once, not on each draw.
        programs_.emplace(key, std::move(program));
        return nullptr;
    }
    const GLuint name = glCreateProgram();
    glAttachShader(name, vs);
    glAttachShader(name, fs);
    glLinkProgram(name);
    // A shader attached to a program is only marked for deletion and goes when the program does,
    // so no shader names need to be kept.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = GL_FALSE;
    glGetProgramiv(name, GL_LINK_STATUS, &ok);
    if (!ok) {
        char buffer[2048] = {};
        glGetProgramInfoLog(name, sizeof(buffer) - 1, nullptr, buffer);
        std::fprintf(stderr, "orvane: OpenGL program does not link: %s\n", buffer);
        glDeleteProgram(name);
        programs_.emplace(key, std::move(program));
        return nullptr;
    }
    Program& p = *program;
    p.name = name;
    // For an array uniform the bare name gives the location of element 0, from which the whole
    // array can be sent in one call.
    auto at = [&](const char* uniform) { return glGetUniformLocation(name, uniform); };
    p.worldViewProjection = at("uWorldViewProjection");
    p.worldView = at("uWorldView");
    p.normalMatrix = at("uNormalMatrix");
    p.screen = at("uScreen");
    p.pointSize = at("uPointSize");
    p.texMatrix = at("uTexMatrix");
    p.material = at("uMaterial");
    p.power = at("uPower");
    p.globalAmbient = at("uGlobalAmbient");
    p.lightDiffuse = at("uLightDiffuse");
    p.lightSpecular = at("uLightSpecular");
    p.lightAmbient = at("uLightAmbient");
    p.lightPosition = at("uLightPosition");
    p.lightDirection = at("uLightDirection");
    p.lightAttenuation = at("uLightAttenuation");
    p.lightSpot = at("uLightSpot");
    p.factor = at("uFactor");
    p.alphaRef = at("uAlphaRef");
    // Sampler units are part of the program's own state, so they are set once here. glUniform1i
    // writes to the program in use, hence the call before the loop.
    glUseProgram(name);
    for (int s = 0; s < 8; ++s) {
        const std::string sampler = "uTex" + std::to_string(s);
        const GLint location = at(sampler.c_str());
        if (location >= 0) glUniform1i(location, s);
    }
    // The pointer is taken before the move. It stays valid when the map grows, because the map
    // holds the unique_ptr and not the Program itself.
    const Program* result = program.get();
    programs_.emplace(key, std::move(program));
    return result;
}

// ------------------------------------------------------------------ state

void OpenGlDevice::ApplyFixedState(const FvfLayout& layout) {
    // Sets the whole fixed state for each draw instead of tracking changes, because clears and
    // presents alter the masks and the scissor box in between.
    const DeviceState& state = State();
    const auto& rs = state.renderStates;
    const D3DVIEWPORT8& vp = state.viewport;
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    // The picture is kept top row first (OpenGL's row 0 is Direct3D's row 0), so rows and
    // the rasterizer's fill rule are Direct3D's.
    const GLint vpBottom = static_cast<GLint>(vp.Y);
    // The box is the viewport for both kinds of vertices. It matters most for pre-transformed
    // ones, whose OpenGL viewport is the whole target, so nothing else would cut them at the
    // viewport's edges.
    glScissor(static_cast<GLint>(vp.X), vpBottom, static_cast<GLsizei>(vp.Width),
              static_cast<GLsizei>(vp.Height));
    if (layout.pretransformed) {
        // Screen positions and depths as given: neither the viewport nor the depth range
        // applies, and depth is not clipped.
        glViewport(0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_));
        glDepthRange(0.0, 1.0);
        glEnable(GL_DEPTH_CLAMP);
    } else {
        glViewport(static_cast<GLint>(vp.X), vpBottom, static_cast<GLsizei>(vp.Width),
                   static_cast<GLsizei>(vp.Height));
        glDepthRange(std::clamp(vp.MinZ, 0.0f, 1.0f), std::clamp(vp.MaxZ, 0.0f, 1.0f));
        glDisable(GL_DEPTH_CLAMP);
    }
    // A state that asks for depth on a back buffer without it is drawn without the test.
    const bool depthTest = hasDepth_ && rs[D3DRS_ZENABLE] != D3DZB_FALSE;
    if (depthTest) {
        glEnable(GL_DEPTH_TEST);
        // Both APIs number the comparisons in the same order without gaps, so an offset is enough:
        // D3DCMP_LESSEQUAL is 4, three past NEVER, and GL_NEVER + 3 is GL_LEQUAL.
        glDepthFunc(GL_NEVER + (rs[D3DRS_ZFUNC] - D3DCMP_NEVER));
        glDepthMask(rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
    } else {
        // OpenGL writes no depth either while the test is off, so the depth mask can stay as it
        // is.
        glDisable(GL_DEPTH_TEST);
    }
    // With y running downwards, a triangle clockwise on the screen is counter-clockwise to
    // OpenGL.
    switch (rs[D3DRS_CULLMODE]) {
    // Culling counter-clockwise triangles keeps the clockwise ones, which are counter-clockwise to
    // OpenGL here. Those are made the front faces, and the back faces are dropped.
    case D3DCULL_CCW:
        glEnable(GL_CULL_FACE);
        glFrontFace(GL_CCW);
        glCullFace(GL_BACK);
        break;
    case D3DCULL_CW:
        glEnable(GL_CULL_FACE);
        glFrontFace(GL_CW);
        glCullFace(GL_BACK);
        break;
    default:
        glDisable(GL_CULL_FACE);
        break;
    }
    const DWORD fill = rs[D3DRS_FILLMODE];
    glPolygonMode(GL_FRONT_AND_BACK, fill == D3DFILL_POINT       ? GL_POINT
                                     : fill == D3DFILL_WIREFRAME ? GL_LINE
                                                                 : GL_FILL);
    if (rs[D3DRS_ALPHABLENDENABLE]) {
        glEnable(GL_BLEND);
        DWORD src = rs[D3DRS_SRCBLEND], dst = rs[D3DRS_DESTBLEND];
        GLenum s = BlendFactor(src), d = BlendFactor(dst);
        // These two values fix both factors, so the destination factor from the render state is
        // ignored.
        if (src == D3DBLEND_BOTHSRCALPHA) {
            s = GL_SRC_ALPHA;
            d = GL_ONE_MINUS_SRC_ALPHA;
        } else if (src == D3DBLEND_BOTHINVSRCALPHA) {
            s = GL_ONE_MINUS_SRC_ALPHA;
            d = GL_SRC_ALPHA;
        }
        glBlendFunc(s, d);
        glBlendEquation(BlendEquation(rs[D3DRS_BLENDOP]));
    } else {
        glDisable(GL_BLEND);
    }
    const DWORD mask = rs[D3DRS_COLORWRITEENABLE];
    glColorMask((mask & D3DCOLORWRITEENABLE_RED) != 0, (mask & D3DCOLORWRITEENABLE_GREEN) != 0,
                (mask & D3DCOLORWRITEENABLE_BLUE) != 0, (mask & D3DCOLORWRITEENABLE_ALPHA) != 0);
}

// Sends the uniform values for one draw to the program, which must already be in use, since the
// glUniform calls write to the current program. Programs keep their own values, so a program used
// again after a state change needs them sent anew.
void OpenGlDevice::ApplyUniforms(const Program& p) {
    const DeviceState& state = State();
    const auto& rs = state.renderStates;
    const D3DVIEWPORT8& vp = state.viewport;
    const Mat4 worldView = Mul(ToMat(state.worldMatrices[0]), ToMat(state.view));
    const Mat4 worldViewProjection = Mul(worldView, ToMat(state.projection));
    // Row-vector matrices stored row by row are column-major matrices of the transposed
    // product, so `M * v` in GLSL is Direct3D's `v * M`.
    glUniformMatrix4fv(p.worldViewProjection, 1, GL_FALSE, &worldViewProjection.m[0][0]);
    glUniformMatrix4fv(p.worldView, 1, GL_FALSE, &worldView.m[0][0]);
    // Rows of the row-vector normal matrix are the columns of GLSL's.
    float normal[3][3];
    NormalMatrixOf(worldView.m, normal);
    glUniformMatrix3fv(p.normalMatrix, 1, GL_FALSE, &normal[0][0]);
    // Direct3D puts pixel centres on integer coordinates, OpenGL half a pixel further on.
    glUniform4f(p.screen, 1.0f / static_cast<float>(vp.Width), 1.0f / static_cast<float>(vp.Height),
                2.0f / static_cast<float>(width_), 2.0f / static_cast<float>(height_));
    // The sizes come as float bits and may not be finite; each gets a usable default. The maximum
    // is capped at 64 but kept at or above the minimum, because GLSL's clamp is undefined
    // otherwise: a minimum of 100 makes the maximum 100 too.
    float pointSize = AsFloat(rs[D3DRS_POINTSIZE]);
    float pointMin = AsFloat(rs[D3DRS_POINTSIZE_MIN]);
    float pointMax = AsFloat(rs[D3DRS_POINTSIZE_MAX]);
    if (!std::isfinite(pointSize)) pointSize = 1.0f;
    if (!std::isfinite(pointMin)) pointMin = 0.0f;
    if (!std::isfinite(pointMax)) pointMax = 64.0f;
    pointMax = std::min(pointMax, 64.0f);
    glUniform3f(p.pointSize, pointSize, pointMin, std::max(pointMin, pointMax));
    if (p.texMatrix >= 0)
        glUniformMatrix4fv(p.texMatrix, D3D8_MAX_TEXTURE_STAGES, GL_FALSE,
                           &state.textureMatrices[0].m[0][0]);
    if (p.factor >= 0) {
        float factor[4];
        UnpackColor(rs[D3DRS_TEXTUREFACTOR], factor);
        glUniform4fv(p.factor, 1, factor);
    }
    if (p.alphaRef >= 0) glUniform1i(p.alphaRef, static_cast<GLint>(rs[D3DRS_ALPHAREF] & 0xFFu));
    // An unlit program has neither uniform and skips the whole block. Testing both is needed
    // because a lit program that takes its colours from the vertex may have no uMaterial but still
    // use the global ambient.
    if (p.material >= 0 || p.globalAmbient >= 0) {
        const D3DMATERIAL8& m = state.material;
        const D3DCOLORVALUE colors[4] = {m.Diffuse, m.Ambient, m.Specular, m.Emissive};
        glUniform4fv(p.material, 4, &colors[0].r);
        glUniform1f(p.power, m.Power);
        float ambient[4];
        UnpackColor(rs[D3DRS_AMBIENT], ambient);
        glUniform3fv(p.globalAmbient, 1, ambient);
        float diffuse[8][4] = {}, specular[8][4] = {}, lightAmbient[8][4] = {};
        float position[8][3] = {}, direction[8][3] = {}, attenuation[8][4] = {}, spot[8][3] = {};
        const Mat4 view = ToMat(state.view);
        int n = 0;
        for (const auto& [index, slot] : state.lights) {
            // This skips the same lights in the same order as MakeGlShaderKey, with the same
            // limit. If the two differed, a light's values would meet the code of another light's
            // type.
            if (!slot.enabled || n >= 8) continue;
            const D3DLIGHT8& l = slot.light;
            std::memcpy(diffuse[n], &l.Diffuse, 16);
            std::memcpy(specular[n], &l.Specular, 16);
            std::memcpy(lightAmbient[n], &l.Ambient, 16);
            const float px = l.Position.x, py = l.Position.y, pz = l.Position.z;
            // The shader lights in eye space, so positions go through the view matrix with its
            // translation row; directions below leave that row out.
            for (int j = 0; j < 3; ++j)
                position[n][j] =
                    px * view.m[0][j] + py * view.m[1][j] + pz * view.m[2][j] + view.m[3][j];
            float d[3];
            for (int j = 0; j < 3; ++j)
                d[j] = l.Direction.x * view.m[0][j] + l.Direction.y * view.m[1][j] +
                       l.Direction.z * view.m[2][j];
            const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            // The shader uses the direction as a unit vector without normalising it. A zero
            // direction stays zero and gives no diffuse light.
            for (int j = 0; j < 3; ++j)
                direction[n][j] = length > 0.0f ? d[j] / length : 0.0f;
            attenuation[n][0] = l.Range;
            attenuation[n][1] = l.Attenuation0;
            attenuation[n][2] = l.Attenuation1;
            attenuation[n][3] = l.Attenuation2;
            // Theta and Phi are full cone angles while the shader measures from the axis, hence
            // the halves. Taking the cosine here saves an arc cosine per vertex.
            spot[n][0] = std::cos(l.Theta * 0.5f);
            spot[n][1] = std::cos(l.Phi * 0.5f);
            spot[n][2] = l.Falloff;
            ++n;
        }
        // All eight slots are sent; the unused ones are zero, and the generated code does not read
        // them.
        glUniform4fv(p.lightDiffuse, 8, &diffuse[0][0]);
        glUniform4fv(p.lightSpecular, 8, &specular[0][0]);
        glUniform4fv(p.lightAmbient, 8, &lightAmbient[0][0]);
        glUniform3fv(p.lightPosition, 8, &position[0][0]);
        glUniform3fv(p.lightDirection, 8, &direction[0][0]);
        glUniform4fv(p.lightAttenuation, 8, &attenuation[0][0]);
        glUniform3fv(p.lightSpot, 8, &spot[0][0]);
    }
}

// Binds a texture to each unit the key uses, uploading it first if it is new or changed, and then
// sets the unit's sampler from the stage state.
void OpenGlDevice::BindTextures(const GlShaderKey& key) {
    const DeviceState& state = State();
    for (int s = 0; s < key.stages; ++s) {
        TextureImpl* texture = state.textures[s];
        if (!key.stage[s].texture || !texture) continue;
        // Creates an empty entry on first use; a name of 0 shows that the OpenGL texture is still
        // to be made.
        GlTexture& entry = textures_[texture->Serial()];
        glActiveTexture(GL_TEXTURE0 + s);
        const auto& levels = texture->Levels();
        if (!entry.name) {
            glGenTextures(1, &entry.name);
            glBindTexture(GL_TEXTURE_2D, entry.name);
            // OpenGL expects a mipmap chain down to 1x1 by default. Naming the last level keeps a
            // texture with a shorter chain complete, so that it can be sampled.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL,
                            static_cast<GLint>(levels.size()) - 1);
            // Formats without alpha read as opaque.
            if (!texture->HasAlpha()) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
        } else {
            glBindTexture(GL_TEXTURE_2D, entry.name);
        }
        // The texels are sent again only when the revision differs from that of the last upload,
        // so an unchanged texture costs a bind.
        if (entry.revision != texture->Revision()) {
            for (std::size_t level = 0; level < levels.size(); ++level)
                glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), GL_RGBA8,
                             static_cast<GLsizei>(levels[level].width),
                             static_cast<GLsizei>(levels[level].height), 0, GL_BGRA,
                             GL_UNSIGNED_INT_8_8_8_8_REV, levels[level].texels.data());
            entry.revision = texture->Revision();
        }
        const auto& ts = state.stageStates[s];
        // The state names the most detailed level that may be used. It is limited to the last one
        // there is: 6 with four levels gives 3. The subtraction relies on at least one level.
        const int base = static_cast<int>(
            std::min<std::size_t>(ts[D3DTSS_MAXMIPLEVEL], levels.size() - 1));
        // The base level belongs to the texture and not to the sampler, so the last value is
        // remembered with the texture to avoid setting it on each draw.
        if (entry.baseLevel != base) {
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, base);
            entry.baseLevel = base;
        }
        const GLuint sampler = samplers_[s];
        const bool mag = LinearFilter(ts[D3DTSS_MAGFILTER]);
        const bool min = LinearFilter(ts[D3DTSS_MINFILTER]);
        // With a single level the mipmap filter is left out, whatever the state asks for.
        const DWORD mip = levels.size() > 1 ? ts[D3DTSS_MIPFILTER] : D3DTEXF_NONE;
        // OpenGL folds the filter within a level and the one between levels into one value. Linear
        // within a level and point between them gives GL_LINEAR_MIPMAP_NEAREST.
        GLenum minFilter = min ? GL_LINEAR : GL_NEAREST;
        if (mip == D3DTEXF_POINT)
            minFilter = min ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
        else if (mip != D3DTEXF_NONE)
            minFilter = min ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
        glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, mag ? GL_LINEAR : GL_NEAREST);
        glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter));
        auto address = [&](DWORD mode) -> GLint {
            switch (mode) {
            case D3DTADDRESS_MIRROR:
                return GL_MIRRORED_REPEAT;
            case D3DTADDRESS_CLAMP:
                return GL_CLAMP_TO_EDGE;
            case D3DTADDRESS_BORDER:
                return GL_CLAMP_TO_BORDER;
            case D3DTADDRESS_MIRRORONCE:
                // Plain mirroring gives the same picture for coordinates from -1 to 1 and repeats
                // beyond them, where the real mode would hold the edge.
                return mirrorOnce_ ? GL_MIRROR_CLAMP_TO_EDGE : GL_MIRRORED_REPEAT;
            default:
                return GL_REPEAT;
            }
        };
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, address(ts[D3DTSS_ADDRESSU]));
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, address(ts[D3DTSS_ADDRESSV]));
        float border[4];
        UnpackColor(ts[D3DTSS_BORDERCOLOR], border);
        glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, border);
        float bias = AsFloat(ts[D3DTSS_MIPMAPLODBIAS]);
        // The bias is a float passed as bits; one that is not finite counts as no bias.
        if (!std::isfinite(bias)) bias = 0.0f;
        glSamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, bias);
    }
}

// Returns the OpenGL copy of a vertex or index buffer and leaves it bound to `target`. The data is
// sent again when the revision or the size has changed, and then as a whole. For an index buffer
// the binding is stored in the bound vertex array object, so that object has to be bound before
// the call.
unsigned OpenGlDevice::BufferFor(std::unordered_map<std::uint64_t, GlBuffer>& cache,
                                 const ResourceLife& owner, const BYTE* data, std::size_t size,
                                 unsigned target) {
    GlBuffer& entry = cache[owner.Serial()];
    if (!entry.name) glGenBuffers(1, &entry.name);
    glBindBuffer(target, entry.name);
    if (entry.revision != owner.Revision() || entry.size != size) {
        glBufferData(target, static_cast<GLsizeiptr>(size), data, GL_STATIC_DRAW);
        entry.revision = owner.Revision();
        entry.size = size;
    }
    return entry.name;
}

// ------------------------------------------------------------------ drawing

void OpenGlDevice::OnDraw(const DrawCall& draw) {
    // Draws one call from state to pixels. The program comes first, because the uniforms need it
    // in use, and the vertex array object is bound before any buffer is attached to it.
    if (!Current()) return;
    // Runs before the lookups below, so that copies of destroyed resources are gone before new
    // ones are made.
    ForgetDestroyed();
    const DeviceState& state = State();
    const FvfLayout layout = DecodeFvf(state.fvf);
    const GlShaderKey key = MakeGlShaderKey(state, layout);
    const Program* program = ProgramFor(key);
    // A key whose shaders do not build gives null or a program named 0; the draw is then left out.
    if (!program || !program->name) return;
    glUseProgram(program->name);
    ApplyFixedState(layout);
    ApplyUniforms(*program);
    BindTextures(key);

    // The number of vertices the primitives take, which for an indexed draw is the number of
    // indices.
    const UINT count = VerticesForPrimitives(draw.type, draw.primitiveCount);
    glBindVertexArray(vertexArray_);
    // Vertex data: a bound buffer is kept in graphics memory; vertices from user memory go
    // through a stream buffer, only the range the draw announced.
    VertexBufferImpl* stream = BoundStream();
    std::size_t attributeBase = 0;
    GLint baseVertex = 0;
    GLint firstArray = 0;
    // A draw from the bound buffer is recognised by its pointer being the start of that buffer's
    // data. Any other pointer is treated as user memory.
    if (stream && draw.vertices == stream->Data()) {
        BufferFor(vertexBuffers_, *stream, stream->Data(), stream->Size(), GL_ARRAY_BUFFER);
        baseVertex = static_cast<GLint>(draw.baseVertex);
        firstArray = static_cast<GLint>(draw.firstVertex);
    } else {
        // The last vertex counts with its own size and not a full stride, so no bytes past the
        // caller's data are read: three vertices of 28 bytes at a stride of 32 take 2 * 32 + 28 =
        // 92. vertexCount has to be at least 1.
        const std::size_t bytes =
            static_cast<std::size_t>(draw.vertexCount - 1) * draw.stride + layout.size;
        glBindBuffer(GL_ARRAY_BUFFER, streamVertices_);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes),
                     draw.vertices + static_cast<std::size_t>(draw.firstVertex) * draw.stride,
                     GL_STREAM_DRAW);
        // The stream buffer begins at firstVertex, so indices are moved back by that much. With
        // firstVertex 10 and baseVertex 0 the base is -10, and index 10 reads the first uploaded
        // vertex.
        baseVertex = static_cast<GLint>(draw.baseVertex) - static_cast<GLint>(draw.firstVertex);
        firstArray = 0;
    }
    const GLsizei stride = static_cast<GLsizei>(draw.stride);
    auto attribute = [&](GLuint index, int offset, GLint size, GLenum type, GLboolean normalised) {
        // The vertex array object keeps its settings between draws, so an element this format
        // lacks has to be switched off, or it would still point at an earlier buffer.
        if (offset < 0) {
            glDisableVertexAttribArray(index);
            return;
        }
        glEnableVertexAttribArray(index);
        // The call records the buffer now bound to GL_ARRAY_BUFFER, which is why the vertex data
        // had to be bound before this point.
        glVertexAttribPointer(index, size, type, normalised, stride,
                              reinterpret_cast<const void*>(attributeBase + offset));
    };
    attribute(kAttribPosition, static_cast<int>(layout.position), layout.pretransformed ? 4 : 3,
              GL_FLOAT, GL_FALSE);
    attribute(kAttribNormal, layout.normal, 3, GL_FLOAT, GL_FALSE);
    attribute(kAttribPointSize, layout.pointSize, 1, GL_FLOAT, GL_FALSE);
    // Colours are B, G, R, A bytes in memory.
    attribute(kAttribDiffuse, layout.diffuse, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE);
    attribute(kAttribSpecular, layout.specular, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE);
    // Goes through all eight sets to disable those an earlier draw used. The size of 1 for an
    // absent set merely fills the parameter; the lambda returns before using it.
    for (UINT set = 0; set < 8; ++set)
        attribute(kAttribTex0 + set, set < layout.texSets ? static_cast<int>(layout.texOffset[set]) : -1,
                  static_cast<GLint>(layout.texSize[set] ? layout.texSize[set] : 1), GL_FLOAT,
                  GL_FALSE);

    const GLenum mode = PrimitiveMode(draw.type);
    if (!draw.indices) {
        glDrawArrays(mode, firstArray, static_cast<GLsizei>(count));
        return;
    }
    const GLenum indexType = draw.indices32 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
    const std::size_t indexSize = draw.indices32 ? 4 : 2;
    IndexBufferImpl* indices = BoundIndices();
    std::size_t offset = 0;
    // An index pointer inside the bound buffer's data means the draw reads from that buffer, and
    // its distance from the start becomes the byte offset. For 16-bit indices starting at index 6
    // that is 12.
    if (indices && static_cast<const BYTE*>(draw.indices) >= indices->Data() &&
        static_cast<const BYTE*>(draw.indices) < indices->Data() + indices->Size()) {
        BufferFor(indexBuffers_, *indices, indices->Data(), indices->Size(), GL_ELEMENT_ARRAY_BUFFER);
        offset = static_cast<std::size_t>(static_cast<const BYTE*>(draw.indices) - indices->Data());
    } else {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, streamIndices_);
        // Indices from user memory are copied for this draw alone, exactly as many as the
        // primitives take.
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(count * indexSize),
                     draw.indices, GL_STREAM_DRAW);
    }
    // The base vertex is added to each index after it is read, so the indices can be uploaded
    // unchanged. With a buffer bound, the pointer argument is a byte offset into it.
    glDrawElementsBaseVertex(mode, static_cast<GLsizei>(count), indexType,
                             reinterpret_cast<const void*>(offset), baseVertex);
}
