/*
 * Makes OpenGL contexts: headless 3.3 core ones through EGL, and window ones through a provider
 * function installed at run time. The headless path sets up one shared EGL display on first use
 * and then creates a separate context on it for each call. A headless failure comes back as a null
 * pointer with a reason in words. The availability check runs that same path once and keeps the
 * answer.
 */
#include "GlContext.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <mutex>

namespace {

// One EGL display for the process: initialising it is slow and it holds no per-device state.
struct EglDisplay {
    EGLDisplay display = EGL_NO_DISPLAY;
    bool surfaceless = false;
    std::string error;
};

// Pads both the list and the name with spaces so that only whole names match: EGL_KHR_image is not
// found in a list that holds just EGL_KHR_image_base.
bool HasExtension(const char* list, const char* name) {
    if (!list) return false;
    const std::string all = std::string(" ") + list + " ";
    return all.find(std::string(" ") + name + " ") != std::string::npos;
}

// A failed set-up is remembered like a successful one: `display` stays EGL_NO_DISPLAY, `error`
// holds the reason, and later calls do not try again.
EglDisplay& Display() {
    static EglDisplay shared;
    static std::once_flag once;
    std::call_once(once, [] {
        const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        EGLDisplay display = EGL_NO_DISPLAY;
        // The surfaceless platform needs no window system, so it is tried first; the default
        // display is the fallback when the extension is missing or its initialisation fails.
        if (HasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
            display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY,
                                               nullptr);
            if (display != EGL_NO_DISPLAY && !eglInitialize(display, nullptr, nullptr))
                display = EGL_NO_DISPLAY;
        }
        if (display == EGL_NO_DISPLAY) {
            display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
            if (display != EGL_NO_DISPLAY && !eglInitialize(display, nullptr, nullptr))
                display = EGL_NO_DISPLAY;
        }
        if (display == EGL_NO_DISPLAY) {
            shared.error = "no EGL display could be initialised";
            return;
        }
        if (!eglBindAPI(EGL_OPENGL_API)) {
            shared.error = "the EGL display offers no desktop OpenGL";
            return;
        }
        shared.display = display;
        shared.surfaceless =
            HasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context");
    });
    return shared;
}

class EglContext final : public GlContext {
public:
    ~EglContext() override {
        if (context_ == EGL_NO_CONTEXT) return;
        // EGL puts off destroying a context that is still current, so it is released from this
        // thread first.
        if (eglGetCurrentContext() == context_)
            eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display_, context_);
        if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
    }

    // Leaves the new context current on the calling thread. After a failure, whatever was already
    // made stays in the members for the destructor to free.
    bool Create(std::string* why) {
        EglDisplay& shared = Display();
        if (shared.display == EGL_NO_DISPLAY) {
            *why = shared.error;
            return false;
        }
        display_ = shared.display;
        // EGL keeps the bound API per thread, with OpenGL ES as the default, and Display bound it
        // only on the thread that ran the set-up.
        eglBindAPI(EGL_OPENGL_API);
        const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                           EGL_OPENGL_BIT, EGL_NONE};
        EGLConfig config = nullptr;
        EGLint found = 0;
        // eglChooseConfig also succeeds when nothing matches, hence the test of `found`.
        if (!eglChooseConfig(display_, configAttributes, &config, 1, &found) || found < 1) {
            *why = "EGL offers no configuration for desktop OpenGL";
            return false;
        }
        const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3,
                                            EGL_CONTEXT_MINOR_VERSION, 3,
                                            EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                            EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
        context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, contextAttributes);
        if (context_ == EGL_NO_CONTEXT) {
            *why = "EGL could not make an OpenGL 3.3 core context";
            return false;
        }
        // Without surfaceless support a context needs some surface to become current, so a 1 x 1
        // pbuffer stands in. Otherwise `surface_` stays EGL_NO_SURFACE, which MakeCurrent passes
        // on.
        if (!shared.surfaceless) {
            const EGLint pbufferAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
            surface_ = eglCreatePbufferSurface(display_, config, pbufferAttributes);
            if (surface_ == EGL_NO_SURFACE) {
                *why = "EGL could not make a pbuffer surface";
                return false;
            }
        }
        if (!MakeCurrent()) {
            *why = "the EGL context could not be made current";
            return false;
        }
        return true;
    }

    bool MakeCurrent() override {
        if (eglGetCurrentContext() == context_) return true;
        return eglMakeCurrent(display_, surface_, surface_, context_) == EGL_TRUE;
    }

private:
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLContext context_ = EGL_NO_CONTEXT;
    EGLSurface surface_ = EGL_NO_SURFACE;
};

// Both statics are built on first use, so a provider can be installed even during static
// initialisation.
std::mutex& ProviderMutex() {
    static std::mutex mutex;
    return mutex;
}
GlWindowContextProvider& Provider() {
    static GlWindowContextProvider provider;
    return provider;
}

} // namespace

std::unique_ptr<GlContext> CreateHeadlessGlContext(std::string* why) {
    auto context = std::make_unique<EglContext>();
    std::string reason;
    if (!context->Create(&reason)) {
        if (why) *why = reason;
        return nullptr;
    }
    return context;
}

void SetGlWindowContextProvider(GlWindowContextProvider provider) {
    std::lock_guard<std::mutex> lock(ProviderMutex());
    Provider() = std::move(provider);
}

std::unique_ptr<GlContext> CreateWindowGlContext(HWND window) {
    GlWindowContextProvider provider;
    {
        std::lock_guard<std::mutex> lock(ProviderMutex());
        // Copied so that the provider runs outside the lock and may itself install another one
        // without deadlock.
        provider = Provider();
    }
    return provider ? provider(window) : nullptr;
}

bool OpenGlAvailable(std::string* why) {
    static std::once_flag once;
    static bool available = false;
    static std::string reason;
    std::call_once(once, [] {
        // The probe is destroyed when the lambda ends; only the answer and the reason are kept.
        std::unique_ptr<GlContext> probe = CreateHeadlessGlContext(&reason);
        available = probe != nullptr;
    });
    if (!available && why) *why = reason;
    return available;
}
