/*
 * Renders a scene into a memory buffer with fixed-function OpenGL so that the picture can be
 * compared with a Direct3D one. The constructor creates the context and uploads textures and
 * meshes in scene order, so the indices stored in a draw also select the OpenGL objects. Frame
 * translates lights, matrices and per-draw states from Direct3D to OpenGL terms and draws into the
 * shared buffer, which LastFrame then copies out. A failed set-up keeps Frame from drawing, so
 * callers check Ok first. RenderWithOsmesa runs the whole sequence for a single picture.
 */
#include "OsmesaRenderer.h"

// Must be defined before the OpenGL headers, because glext.h declares functions such as
// glGenBuffers only when it is set.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/osmesa.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <vector>

namespace scenekit {

struct OsmesaRenderer::Impl {
    // Held by reference and read again in Frame and LastFrame, so the scene must outlive the
    // renderer.
    const Scene& scene;
    OSMesaContext context = nullptr;
    // OSMesa draws straight into this memory, one 32-bit pixel per entry, so it must not be
    // resized while the context uses it.
    std::vector<std::uint32_t> buffer;
    // Same order as the scene's textures: a draw's texture number indexes this vector directly.
    std::vector<GLuint> textures;
    // One vertex and one index buffer object per mesh (0 when the mesh has no indices).
    std::vector<GLuint> vertexBuffers;
    std::vector<GLuint> indexBuffers;
    explicit Impl(const Scene& s) : scene(s) {}
};

namespace {

// Factors without a case of their own, such as D3DBLEND_SRCALPHASAT, come out as GL_ONE.
GLenum BlendFactor(DWORD factor) {
    switch (factor) {
    case D3DBLEND_ZERO:
        return GL_ZERO;
    case D3DBLEND_ONE:
        return GL_ONE;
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
    default:
        return GL_ONE;
    }
}

// D3DCMP_ALWAYS has no case and reaches the default, as does any unknown value.
GLenum CompareFunc(DWORD func) {
    switch (func) {
    case D3DCMP_NEVER:
        return GL_NEVER;
    case D3DCMP_LESS:
        return GL_LESS;
    case D3DCMP_EQUAL:
        return GL_EQUAL;
    case D3DCMP_LESSEQUAL:
        return GL_LEQUAL;
    case D3DCMP_GREATER:
        return GL_GREATER;
    case D3DCMP_NOTEQUAL:
        return GL_NOTEQUAL;
    case D3DCMP_GREATEREQUAL:
        return GL_GEQUAL;
    default:
        return GL_ALWAYS;
    }
}

// Triangle lists are handled by the default.
GLenum Primitive(D3DPRIMITIVETYPE type) {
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

void Color4(const D3DCOLORVALUE& c, GLfloat out[4]) {
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    out[3] = c.a;
}

// Unpacks 0xAARRGGBB into r, g, b, a between 0 and 1. For example 0xFF202020 gives 32 / 255, about
// 0.125, for each colour and 1.0 for alpha.
void ArgbToFloats(D3DCOLOR c, GLfloat out[4]) {
    out[0] = static_cast<float>((c >> 16) & 0xFF) / 255.0f;
    out[1] = static_cast<float>((c >> 8) & 0xFF) / 255.0f;
    out[2] = static_cast<float>(c & 0xFF) / 255.0f;
    out[3] = static_cast<float>(c >> 24) / 255.0f;
}

} // namespace

// Errors do not throw: an early return leaves ok_ false and the reason in error_.
OsmesaRenderer::OsmesaRenderer(const Scene& scene) : impl_(std::make_unique<Impl>(scene)) {
    // BGRA bytes read as a little-endian 32-bit word are 0xAARRGGBB, the layout of D3DCOLOR, so
    // pixels need no swizzling later. The numbers ask for 24 depth bits, 8 stencil bits and no
    // accumulation buffer.
    impl_->context = OSMesaCreateContextExt(OSMESA_BGRA, 24, 8, 0, nullptr);
    if (!impl_->context) {
        error_ = "OSMesaCreateContextExt failed";
        return;
    }
    // Sized before the context is made current, since OSMesa is handed the address of its storage.
    // A 200 x 150 scene takes 30000 entries.
    impl_->buffer.assign(static_cast<std::size_t>(scene.width) * scene.height, 0);
    if (!OSMesaMakeCurrent(impl_->context, impl_->buffer.data(), GL_UNSIGNED_BYTE, scene.width,
                           scene.height)) {
        error_ = "OSMesaMakeCurrent failed";
        return;
    }
    // Row 0 of the buffer is the top row, as in the device's back buffer.
    OSMesaPixelStore(OSMESA_Y_UP, 0);
    for (const Texture& t : scene.textures) {
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        for (std::size_t level = 0; level < t.levels.size(); ++level) {
            // Each level halves the size but stops at 1: level 3 of a 32 x 4 texture is 4 x 1,
            // because 4 >> 3 would be 0.
            const int w = std::max(1, t.width >> level), h = std::max(1, t.height >> level);
            std::vector<std::uint32_t> texels = t.levels[level];
            // A texture without alpha may hold anything in its top byte; setting it to 255 keeps
            // alpha test and blending from seeing it. The work is done on a copy because the scene
            // is const.
            if (!t.alpha)
                for (auto& texel : texels)
                    texel |= 0xFF000000u;
            glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), GL_RGBA8, w, h, 0, GL_BGRA,
                         GL_UNSIGNED_BYTE, texels.data());
        }
        // OpenGL expects a mipmap chain down to 1 x 1 by default and treats a shorter one as
        // incomplete under a mipmap filter. Naming the last level, 2 for three levels, makes a
        // partial chain usable.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL,
                        static_cast<GLint>(t.levels.size()) - 1);
        impl_->textures.push_back(name);
    }
    for (const Mesh& mesh : scene.meshes) {
        GLuint buffers[2] = {0, 0};
        // Without indices only one name is generated and buffers[1] stays 0, which the destructor
        // tests for.
        glGenBuffers(mesh.indices.empty() ? 1 : 2, buffers);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glBufferData(GL_ARRAY_BUFFER,
                     static_cast<GLsizeiptr>(mesh.vertices.size() * sizeof(Vertex)),
                     mesh.vertices.data(), GL_STATIC_DRAW);
        if (!mesh.indices.empty()) {
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER,
                         static_cast<GLsizeiptr>(mesh.indices.size() * sizeof(std::uint16_t)),
                         mesh.indices.data(), GL_STATIC_DRAW);
        }
        impl_->vertexBuffers.push_back(buffers[0]);
        impl_->indexBuffers.push_back(buffers[1]);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    // OpenGL keeps an error until it is read, so this one check covers all uploads above.
    ok_ = glGetError() == GL_NO_ERROR;
    if (!ok_) error_ = "OpenGL set-up failed";
}

// The objects are deleted before the context that owns them. After an early return from the
// constructor the three vectors are empty, so only the context, if there is one, is destroyed.
OsmesaRenderer::~OsmesaRenderer() {
    if (impl_->context) {
        for (GLuint b : impl_->vertexBuffers)
            glDeleteBuffers(1, &b);
        for (GLuint b : impl_->indexBuffers)
            if (b) glDeleteBuffers(1, &b);
        if (!impl_->textures.empty())
            glDeleteTextures(static_cast<GLsizei>(impl_->textures.size()), impl_->textures.data());
        OSMesaDestroyContext(impl_->context);
    }
}

// Returns false without drawing when set-up failed, and also when OpenGL recorded an error by the
// end of the frame.
bool OsmesaRenderer::Frame() {
    if (!ok_) return false;
    const Scene& scene = impl_->scene;
    // The current context is per thread, and another renderer may have replaced this one since
    // construction.
    OSMesaMakeCurrent(impl_->context, impl_->buffer.data(), GL_UNSIGNED_BYTE, scene.width,
                      scene.height);
    glViewport(0, 0, scene.width, scene.height);
    GLfloat clear[4];
    ArgbToFloats(scene.clear, clear);
    glClearColor(clear[0], clear[1], clear[2], 1.0f);
    glClearDepth(1.0);
    // glClear respects the depth mask, so a last draw without depth writes in the previous frame
    // would otherwise leave the old depth in place.
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    // Direct3D's clip depth runs over [0, w], OpenGL's over [-w, w]: z' = 2z - w. Direct3D
    // samples pixels at integer positions, OpenGL half a pixel further on: move the picture
    // half a pixel right and down to line the samples up.
    // Applied to clip coordinates (row vectors, out = in * M), so the fourth row scales with
    // the clip w: x' = x + w/W, y' = y - w/H, z' = 2z - w.
    D3DMATRIX clipFix = Identity();
    // Clip space is 2 units wide over the whole picture, so 1 / width is half a pixel: 0.005 for a
    // width of 200. The next value is negative because clip y points up and the shift goes down.
    clipFix._41 = 1.0f / static_cast<float>(scene.width);
    clipFix._42 = -1.0f / static_cast<float>(scene.height);
    clipFix._33 = 2.0f;
    clipFix._43 = -1.0f;
    // With row vectors the left matrix applies first, so the correction acts on the projected
    // coordinates.
    const D3DMATRIX projection = Multiply(scene.projection, clipFix);
    glMatrixMode(GL_PROJECTION);
    // No transpose is needed: row-major storage for row vectors has the same memory layout as
    // OpenGL's column-major storage for column vectors.
    glLoadMatrixf(&projection.m[0][0]);

    glMatrixMode(GL_MODELVIEW);
    // OpenGL transforms a light position by the modelview matrix at the moment it is set. The view
    // must therefore be loaded before the lights, and without any draw's world matrix.
    glLoadMatrixf(&scene.view.m[0][0]);
    GLfloat ambient[4];
    ArgbToFloats(scene.ambient, ambient);
    ambient[3] = 1.0f;
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, GL_TRUE);
    // Adds the specular part after texturing, so that a dark texel does not dim the highlight.
    glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, GL_SEPARATE_SPECULAR_COLOR);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_FALSE);
    // Lights stay enabled in the context, so all eight are switched off before those of the scene
    // are set. Scene lights after the eighth are ignored.
    for (std::size_t i = 0; i < 8; ++i)
        glDisable(GL_LIGHT0 + static_cast<GLenum>(i));
    for (std::size_t i = 0; i < scene.lights.size() && i < 8; ++i) {
        const D3DLIGHT8& l = scene.lights[i];
        const GLenum light = GL_LIGHT0 + static_cast<GLenum>(i);
        GLfloat c[4];
        Color4(l.Diffuse, c);
        glLightfv(light, GL_DIFFUSE, c);
        Color4(l.Specular, c);
        glLightfv(light, GL_SPECULAR, c);
        Color4(l.Ambient, c);
        glLightfv(light, GL_AMBIENT, c);
        GLfloat position[4];
        // Direct3D stores the way the light travels, OpenGL wants the way towards the light, hence
        // the negation: (0.3, -0.5, 1) becomes (-0.3, 0.5, -1). A fourth component of 0 marks a
        // light at infinity, 1 a light at a point.
        if (l.Type == D3DLIGHT_DIRECTIONAL) {
            position[0] = -l.Direction.x;
            position[1] = -l.Direction.y;
            position[2] = -l.Direction.z;
            position[3] = 0.0f;
        } else {
            position[0] = l.Position.x;
            position[1] = l.Position.y;
            position[2] = l.Position.z;
            position[3] = 1.0f;
        }
        glLightfv(light, GL_POSITION, position);
        glLightf(light, GL_CONSTANT_ATTENUATION,
                 l.Type == D3DLIGHT_DIRECTIONAL ? 1.0f : l.Attenuation0);
        glLightf(light, GL_LINEAR_ATTENUATION, l.Attenuation1);
        glLightf(light, GL_QUADRATIC_ATTENUATION, l.Attenuation2);
        // A cutoff of 180 means no cone, so a light that is not directional shines all round.
        glLightf(light, GL_SPOT_CUTOFF, 180.0f);
        glEnable(light);
    }
    // World matrices may scale, which would change the length of normals and with it the
    // brightness.
    glEnable(GL_NORMALIZE);
    glShadeModel(GL_SMOOTH);
    // Direct3D takes the flat colour from a triangle's first vertex, while OpenGL's default is the
    // last.
    glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    glFrontFace(GL_CW);

    for (const Draw& draw : scene.draws) {
        const Mesh& mesh = scene.meshes[draw.mesh];
        // World first, then view, in row-vector order. The projection has its own matrix and stays
        // as set above.
        const D3DMATRIX modelView = Multiply(draw.world, scene.view);
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixf(&modelView.m[0][0]);
        if (draw.lighting) {
            glEnable(GL_LIGHTING);
            GLfloat c[4];
            Color4(draw.material.Diffuse, c);
            glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, c);
            Color4(draw.material.Ambient, c);
            glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, c);
            // Black specular switches the highlight off for this draw.
            Color4(draw.specular ? draw.material.Specular : D3DCOLORVALUE{0, 0, 0, 0}, c);
            glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, c);
            Color4(draw.material.Emissive, c);
            glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, c);
            // OpenGL rejects a shininess above 128 with an error, which would make Frame return
            // false.
            glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, std::min(draw.material.Power, 128.0f));
            if (draw.colorVertex && mesh.colors) {
                glColorMaterial(GL_FRONT_AND_BACK, GL_DIFFUSE);
                glEnable(GL_COLOR_MATERIAL);
            } else {
                glDisable(GL_COLOR_MATERIAL);
            }
        } else {
            glDisable(GL_LIGHTING);
            glDisable(GL_COLOR_MATERIAL);
        }
        glShadeModel(draw.shade == D3DSHADE_FLAT ? GL_FLAT : GL_SMOOTH);
        if (draw.cull == D3DCULL_NONE) {
            glDisable(GL_CULL_FACE);
        } else {
            glEnable(GL_CULL_FACE);
            // Clockwise faces are the front, so culling counter-clockwise ones means culling the
            // back.
            glCullFace(draw.cull == D3DCULL_CCW ? GL_BACK : GL_FRONT);
        }
        const GLenum fill = draw.fill == D3DFILL_POINT       ? GL_POINT
                            : draw.fill == D3DFILL_WIREFRAME ? GL_LINE
                                                             : GL_FILL;
        glPolygonMode(GL_FRONT_AND_BACK, fill);
        if (draw.depthTest) {
            glEnable(GL_DEPTH_TEST);
            glDepthFunc(CompareFunc(draw.depthFunc));
        } else {
            glDisable(GL_DEPTH_TEST);
        }
        // Matters only with the depth test on, because OpenGL writes no depth while GL_DEPTH_TEST
        // is disabled.
        glDepthMask(draw.depthWrite ? GL_TRUE : GL_FALSE);
        if (draw.blend) {
            glEnable(GL_BLEND);
            glBlendFunc(BlendFactor(draw.srcBlend), BlendFactor(draw.destBlend));
        } else {
            glDisable(GL_BLEND);
        }
        if (draw.alphaTest) {
            glEnable(GL_ALPHA_TEST);
            // The reference is on a 0 to 255 scale: 100 becomes about 0.392, and fragments at or
            // above it are kept.
            glAlphaFunc(GL_GEQUAL, static_cast<float>(draw.alphaRef) / 255.0f);
        } else {
            glDisable(GL_ALPHA_TEST);
        }
        // A negative texture number means none, and testing it here keeps it from indexing the
        // vector.
        const bool textured = draw.texture >= 0 && draw.textureMode != TextureMode::None;
        if (textured) {
            glEnable(GL_TEXTURE_2D);
            glBindTexture(GL_TEXTURE_2D, impl_->textures[draw.texture]);
            const GLint mag = draw.filter == D3DTEXF_POINT ? GL_NEAREST : GL_LINEAR;
            // Without a mip filter the minification filter equals the magnification one and only
            // level 0 is read. Otherwise the draw's filter picks the first half of the name,
            // sampling within a level, and its mip filter the second half, the choice between
            // levels.
            GLint min = mag;
            if (draw.mipFilter == D3DTEXF_LINEAR)
                min = draw.filter == D3DTEXF_POINT ? GL_NEAREST_MIPMAP_LINEAR
                                                   : GL_LINEAR_MIPMAP_LINEAR;
            else if (draw.mipFilter == D3DTEXF_POINT)
                min = draw.filter == D3DTEXF_POINT ? GL_NEAREST_MIPMAP_NEAREST
                                                   : GL_LINEAR_MIPMAP_NEAREST;
            // Filters and wrapping belong to the texture object, so they are set for each draw:
            // two draws may share a texture with different settings.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
            const GLint wrap = draw.address == D3DTADDRESS_CLAMP    ? GL_CLAMP_TO_EDGE
                               : draw.address == D3DTADDRESS_MIRROR ? GL_MIRRORED_REPEAT
                                                                    : GL_REPEAT;
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE,
                      draw.textureMode == TextureMode::Replace ? GL_REPLACE : GL_MODULATE);
        } else {
            glDisable(GL_TEXTURE_2D);
        }

        // Vertex arrays straight from the scene's vertex records, in buffer objects, so that
        // OpenGL draws the way a real application feeds it.
        const GLsizei stride = sizeof(Vertex);
        // The gl*Pointer calls below remember the buffer bound at that moment, and their pointers
        // are byte offsets into it. The bind must come first.
        glBindBuffer(GL_ARRAY_BUFFER, impl_->vertexBuffers[draw.mesh]);
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(3, GL_FLOAT, stride, reinterpret_cast<void*>(offsetof(Vertex, position)));
        if (mesh.normals) {
            glEnableClientState(GL_NORMAL_ARRAY);
            glNormalPointer(GL_FLOAT, stride, reinterpret_cast<void*>(offsetof(Vertex, normal)));
        } else {
            glDisableClientState(GL_NORMAL_ARRAY);
            // A zero normal gets no diffuse or specular light, which leaves only ambient and
            // emissive terms.
            glNormal3f(0.0f, 0.0f, 0.0f);
        }
        // Vertex colours count either as the diffuse material of a lit draw or as the plain colour
        // of an unlit one.
        if (mesh.colors && (draw.colorVertex || !draw.lighting)) {
            glEnableClientState(GL_COLOR_ARRAY);
            // GL_BGRA in place of a component count reads the bytes in D3DCOLOR order.
            glColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, stride,
                           reinterpret_cast<void*>(offsetof(Vertex, color)));
        } else {
            glDisableClientState(GL_COLOR_ARRAY);
            // The current colour is undefined after a draw with a colour array, so it is set
            // again. White leaves a modulated texture unchanged when lighting is off.
            glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
        }
        if (mesh.uvs) {
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glTexCoordPointer(2, GL_FLOAT, stride, reinterpret_cast<void*>(offsetof(Vertex, uv)));
        } else {
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        }
        if (mesh.indices.empty()) {
            glDrawArrays(Primitive(mesh.type), 0, static_cast<GLsizei>(mesh.vertices.size()));
        } else {
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, impl_->indexBuffers[draw.mesh]);
            // With an index buffer bound the last argument is an offset, so nullptr means its
            // first index.
            glDrawElements(Primitive(mesh.type), static_cast<GLsizei>(mesh.indices.size()),
                           GL_UNSIGNED_SHORT, nullptr);
        }
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    // Drawing may still be pending; the buffer is certain to hold the finished picture only after
    // this.
    glFinish();
    return glGetError() == GL_NO_ERROR;
}

// Returns a copy, so a later frame does not change it. Blending can leave any alpha in the buffer,
// so it is forced to 255: 0x40FF8040 becomes 0xFFFF8040.
Picture OsmesaRenderer::LastFrame() const {
    Picture p;
    p.width = impl_->scene.width;
    p.height = impl_->scene.height;
    p.pixels = impl_->buffer;
    for (auto& pixel : p.pixels)
        pixel |= 0xFF000000u;
    return p;
}

// Returns an empty picture on failure; error may be null. Frame does not fill in error_, hence the
// fallback text.
Picture RenderWithOsmesa(const Scene& scene, std::string* error) {
    OsmesaRenderer renderer(scene);
    if (!renderer.Ok() || !renderer.Frame()) {
        if (error) *error = renderer.Error().empty() ? "OpenGL frame failed" : renderer.Error();
        return {};
    }
    return renderer.LastFrame();
}

} // namespace scenekit
