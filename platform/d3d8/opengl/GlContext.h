#pragma once
// The OpenGL contexts the OpenGL device draws in: an off-screen context made through EGL (no
// display needed), or the context of a window that the host put on screen. The device only
// asks a context to become current and, for a window, to show the finished picture.
#include "WinTypes.h"

#include <functional>
#include <memory>
#include <string>

class GlContext {
public:
    virtual ~GlContext() = default;
    // Makes the context current on the calling thread; false when that fails.
    virtual bool MakeCurrent() = 0;
    // Whether the context belongs to a window whose default framebuffer is shown.
    virtual bool IsWindow() const { return false; }
    // Whether the window also wants every shown frame as pixels (in its frame storage), as a
    // host that takes screenshots does.
    virtual bool KeepsFrames() const { return false; }
    // Shows the default framebuffer of a window context (after the device drew into it).
    virtual void Swap() {}
    // Size in pixels of a window context's default framebuffer.
    virtual void DrawableSize(int* width, int* height) const {
        *width = 0;
        *height = 0;
    }
};

// Makes a headless OpenGL 3.3 core context through EGL (Mesa's surfaceless platform, else a
// small pbuffer on the default display); null and a reason in `why` when none can be made.
std::unique_ptr<GlContext> CreateHeadlessGlContext(std::string* why);

// A host with an OpenGL window hands the device that window's context through this seam: the
// provider returns a context for a window it owns, or null for any other window.
using GlWindowContextProvider = std::function<std::unique_ptr<GlContext>(HWND window)>;
ORV_EXPORT void SetGlWindowContextProvider(GlWindowContextProvider provider);
std::unique_ptr<GlContext> CreateWindowGlContext(HWND window);

// Whether an OpenGL device can be made on this machine (an EGL context can be created); the
// answer is worked out once. `why` receives the reason when not.
ORV_EXPORT bool OpenGlAvailable(std::string* why);
