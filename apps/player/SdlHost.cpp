/*
 * Puts the engine's frames, dialogs and input on the desktop through SDL. A window ends up in one
 * of two modes: with an OpenGL context, which it lends to the graphics device through a provider,
 * or with an SDL renderer that copies stored pixel frames to the screen. The window overrides call
 * the PlatformWindow base first and then repeat the change on the SDL window, while changes coming
 * from the display travel the other way. Events are drained between frames, go into the input
 * state and are then forwarded as window messages. Video must be started before a window is made
 * and stopped after it is destroyed.
 */
#include "SdlHost.h"

#include "GlContext.h"
#include "SdlInput.h"
#include "WindowMessages.h"

#include <SDL.h>

#include <cstdio>
#include <memory>

namespace {

// The OpenGL context of an SDL window as the OpenGL device sees it; the window owns it.
class SdlGlContext final : public GlContext {
public:
    // The window and the context are borrowed: there is no destructor here to release them, so
    // this object must not be used after the SdlWindow that lent them is gone.
    SdlGlContext(SDL_Window* window, SDL_GLContext context, bool keepFrames)
        : window_(window), context_(context), keepFrames_(keepFrames) {}
    bool MakeCurrent() override {
        // Skips the switch when the context is already current on this thread, which keeps
        // repeated calls cheap.
        if (SDL_GL_GetCurrentContext() == context_) return true;
        return SDL_GL_MakeCurrent(window_, context_) == 0;
    }
    bool IsWindow() const override { return true; }
    bool KeepsFrames() const override { return keepFrames_; }
    void Swap() override { SDL_GL_SwapWindow(window_); }
    void DrawableSize(int* width, int* height) const override {
        SDL_GL_GetDrawableSize(window_, width, height);
    }

private:
    SDL_Window* window_;
    SDL_GLContext context_;
    bool keepFrames_;
};

} // namespace

bool StartSdlVideo() {
    return SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
}
// SDL counts the starts of a subsystem, so this undoes one successful StartSdlVideo and belongs
// after the window's destruction, which still needs video.
void StopSdlVideo() {
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

// On success exactly one of glContext_ and renderer_ is set; the other methods test these to know
// their mode. If neither way works, window_ is left null and IsOpen() answers false, so the caller
// must check it before using the window.
SdlWindow::SdlWindow(int width, int height, const char* title, bool opengl, bool vsync)
    : PlatformWindow(width, height, "OrvanePlayer") {
    if (opengl) {
        // SDL picks the window's pixel format and the context's version from these attributes, so
        // they have to be set before the window and the context are created.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        window_ = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                   height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_OPENGL);
        if (window_) {
            glContext_ = SDL_GL_CreateContext(window_);
            if (glContext_) {
                // The swap interval applies to the current context, and SDL_GL_CreateContext has
                // just made the new one current.
                SDL_GL_SetSwapInterval(vsync ? 1 : 0);
                TakePlacementFromDisplay();
                return;
            }
            std::fprintf(stderr, "orvane-play: the window has no OpenGL context (%s); its frames "
                                 "are shown as pictures\n",
                         SDL_GetError());
            // The OpenGL window is given up, and a plain one is made below for the renderer. A
            // failure to create the OpenGL window itself reaches the same place without a message.
            SDL_DestroyWindow(window_);
            window_ = nullptr;
        }
    }
    window_ = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                               SDL_WINDOW_RESIZABLE);
    if (!window_) return;
    renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (!renderer_) {
        // A window that can show nothing counts as not open, so it is destroyed here rather than
        // left to the destructor.
        SDL_DestroyWindow(window_);
        window_ = nullptr;
        return;
    }
    TakePlacementFromDisplay();
}

void SdlWindow::TakePlacementFromDisplay() {
    // In full screen the window's rectangle is the display's, and recording it would lose the
    // place to return to afterwards.
    if (!window_ || IsFullscreen()) return;
    int x = 0, y = 0, width = 0, height = 0;
    SDL_GetWindowPosition(window_, &x, &y);
    SDL_GetWindowSize(window_, &width, &height);
    // The call names the base class on purpose: the override would send the position straight back
    // to SDL. Rectangles hold edges, not sizes, so a 640x480 window at (100, 50) becomes {100, 50,
    // 740, 530}.
    PlatformWindow::Place({x, y, x + width, y + height}, IsTopmost(), IsVisible());
    SDL_Rect bounds{}, usable{};
    const int display = SDL_GetWindowDisplayIndex(window_);
    // The desktop is updated only when both queries succeed, so the full bounds and the usable
    // bounds (without panels or task bars) are replaced together or not at all.
    if (SDL_GetDisplayBounds(display, &bounds) == 0 &&
        SDL_GetDisplayUsableBounds(display, &usable) == 0)
        SetDesktopRects({bounds.x, bounds.y, bounds.x + bounds.w, bounds.y + bounds.h},
                        {usable.x, usable.y, usable.x + usable.w, usable.y + usable.h});
}

SdlWindow::~SdlWindow() {
    if (glContext_) {
        // The provider's function holds a pointer to this window, so it is withdrawn before the
        // context goes; otherwise a device made later would call into a destroyed object.
        SetGlWindowContextProvider({});
        SDL_GL_DeleteContext(glContext_);
    }
    // Released in order of dependence: the texture belongs to the renderer, and the renderer to
    // the window.
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
}

void SdlWindow::ShowStoredFrame() {
    const int width = GetLastFrameWidth();
    const int height = GetLastFrameHeight();
    // With an OpenGL context there is no renderer, and the device shows its frames by swapping, so
    // nothing is left to do here. An empty frame is skipped as well.
    if (!renderer_ || width <= 0 || height <= 0) return;
    // The texture is reused from frame to frame and remade only when the frame size changes. If
    // creation fails, texture_ stays null and the next frame tries again.
    if (!texture_ || textureWidth_ != width || textureHeight_ != height) {
        if (texture_) SDL_DestroyTexture(texture_);
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                     SDL_TEXTUREACCESS_STREAMING, width, height);
        textureWidth_ = width;
        textureHeight_ = height;
    }
    if (!texture_) return;
    // The last argument is the length of a row in bytes, at four bytes per ARGB pixel: 2560 for a
    // frame 640 wide.
    SDL_UpdateTexture(texture_, nullptr, GetLastFrame().data(), width * 4);
    SDL_RenderClear(renderer_);
    // Two null rectangles mean the whole texture onto the whole window, so a frame of another size
    // is stretched to fit.
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    SDL_RenderPresent(renderer_);
}

void SdlWindow::OfferGlContext(bool keepFrames) {
    if (!glContext_) return;
    SetGlWindowContextProvider([this, keepFrames](HWND window) -> std::unique_ptr<GlContext> {
        // Another window's device gets no context from here. For this window, each request gets a
        // new wrapper around the same context, so devices share its OpenGL state.
        if (window != this || !glContext_) return nullptr;
        return std::make_unique<SdlGlContext>(window_, glContext_, keepFrames);
    });
}

void SdlWindow::Place(const ScreenRect& rect, bool topmost, bool show) {
    PlatformWindow::Place(rect, topmost, show);
    if (!window_) return;
    // A full-screen window covers the display whatever its placement says.
    if (!IsFullscreen()) {
        SDL_SetWindowPosition(window_, rect.left, rect.top);
        SDL_SetWindowSize(window_, rect.right - rect.left, rect.bottom - rect.top);
    }
    // Topmost and visibility are applied in full screen too; only position and size are held back.
    SDL_SetWindowAlwaysOnTop(window_, topmost ? SDL_TRUE : SDL_FALSE);
    if (show)
        SDL_ShowWindow(window_);
    else
        SDL_HideWindow(window_);
}

void SdlWindow::SetStyle(DWORD style) {
    PlatformWindow::SetStyle(style);
    if (window_) SDL_SetWindowBordered(window_, (style & WS_POPUP) ? SDL_FALSE : SDL_TRUE);
}

void SdlWindow::SetCursorShape(CursorShape shape) {
    PlatformWindow::SetCursorShape(shape);
    if (window_) SDL_ShowCursor(shape == CursorShape::Arrow ? SDL_ENABLE : SDL_DISABLE);
}

void SdlWindow::SetFullscreen(bool fullscreen) {
    // Read before the base call changes the state, since the steps below depend on whether this is
    // a real switch.
    const bool was = IsFullscreen();
    PlatformWindow::SetFullscreen(fullscreen);
    if (!window_) return;
    // Saved only on the way in: a second request for full screen would otherwise overwrite the
    // windowed size with the display's.
    if (fullscreen && !was) SDL_GetWindowSize(window_, &windowedWidth_, &windowedHeight_);
    SDL_SetWindowFullscreen(window_, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    // The display reports the new size with a later event, but a device made right after the
    // switch sizes a windowed back buffer by the window: settle the size now. Full screen covers
    // the display; back in a window, SDL gives the window its size from before.
    int width = 0, height = 0;
    if (fullscreen) {
        SDL_Rect display{};
        if (SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window_), &display) == 0) {
            width = display.w;
            height = display.h;
        }
    } else if (was) {
        width = windowedWidth_;
        height = windowedHeight_;
    }
    // A 640x480 window on a 1920x1080 display is set to 1920x1080 going in and 640x480 coming
    // back. When the display query fails, or a windowed window is asked to be windowed, both
    // values stay 0 and the size is left alone.
    if (width > 0 && height > 0) SetSize(width, height);
}

void SdlWindow::ShowCursor(bool visible) {
    PlatformWindow::ShowCursor(visible);
    SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}

int SdlMessageBoxPresenter::Present(HWND, const char* text, const char* caption, UINT type) {
    // The type packs buttons and icon into separate bit fields, hence the masks: MB_YESNO with
    // MB_ICONWARNING is 0x34, which splits into 4 and 0x30.
    bool question = (type & MB_TYPEMASK) == MB_YESNO;
    Uint32 flags = SDL_MESSAGEBOX_INFORMATION;
    if ((type & MB_ICONMASK) == MB_ICONERROR) flags = SDL_MESSAGEBOX_ERROR;
    if ((type & MB_ICONMASK) == MB_ICONWARNING) flags = SDL_MESSAGEBOX_WARNING;
    SDL_MessageBoxButtonData yesNo[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, IDYES, "Yes"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, IDNO, "No"},
    };
    SDL_MessageBoxButtonData ok[] = {{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, IDOK, "OK"}};
    SDL_MessageBoxData data{flags,
                            window_ ? window_->Handle() : nullptr,
                            caption ? caption : "",
                            text ? text : "",
                            question ? 2 : 1,
                            question ? yesNo : ok,
                            nullptr};
    int chosen = question ? IDNO : IDOK;
    // When SDL cannot show the dialog, the headless presenter answers the same question instead.
    if (SDL_ShowMessageBox(&data, &chosen) != 0)
        return GetHeadlessMessageBoxPresenter().Present(nullptr, text, caption, type);
    return chosen;
}

namespace {
// Virtual-key codes for the keys SDL names by character; other keys pass
// their SDL key code.
WPARAM VirtualKey(SDL_Keycode key) {
    // SDL names letter keys by their lower-case character and Windows by the upper-case one, so
    // 'a' (0x61) becomes 0x41. Digits have the same code in both.
    if (key >= 'a' && key <= 'z') return static_cast<WPARAM>(key - 'a' + 'A');
    if (key >= '0' && key <= '9') return static_cast<WPARAM>(key);
    switch (key) {
    case SDLK_SPACE:
        return 0x20;
    case SDLK_RETURN:
        return 0x0D;
    case SDLK_ESCAPE:
        return 0x1B;
    case SDLK_BACKSPACE:
        return 0x08;
    case SDLK_TAB:
        return 0x09;
    case SDLK_LEFT:
        return 0x25;
    case SDLK_UP:
        return 0x26;
    case SDLK_RIGHT:
        return 0x27;
    case SDLK_DOWN:
        return 0x28;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
        return 0x10;
    case SDLK_LCTRL:
    case SDLK_RCTRL:
        return 0x11;
    case SDLK_LALT:
    case SDLK_RALT:
        return 0x12;
    default:
        return static_cast<WPARAM>(key & 0xFFFF);
    }
}
} // namespace

// Empties the whole queue even after a close request, so later events are still delivered; the
// result only tells the caller whether to go on.
bool PumpSdlEvents(SdlWindow& window, const std::function<void(UINT, WPARAM, LPARAM)>& forward) {
    SDL_Event event;
    bool open = true;
    while (SDL_PollEvent(&event)) {
        // The input state is fed first, so it is already up to date when the engine handles the
        // message forwarded for the same event.
        FeedSdlInput(event);
        switch (event.type) {
        case SDL_QUIT:
            forward(WM_CLOSE, 0, 0);
            open = false;
            break;
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
            case SDL_WINDOWEVENT_CLOSE:
                forward(WM_CLOSE, 0, 0);
                open = false;
                break;
            case SDL_WINDOWEVENT_MOVED:
                window.TakePlacementFromDisplay();
                break;
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                // The window takes the new size before WM_SIZE goes out, so code that handles the
                // message and asks the window sees matching numbers.
                window.SetSize(event.window.data1, event.window.data2);
                forward(WM_SIZE, 0, MAKELPARAM(event.window.data1, event.window.data2));
                break;
            case SDL_WINDOWEVENT_FOCUS_GAINED:
                window.SetFocus(true);
                forward(WM_ACTIVATE, WA_ACTIVE, 0);
                forward(WM_SETFOCUS, 0, 0);
                break;
            case SDL_WINDOWEVENT_FOCUS_LOST:
                window.SetFocus(false);
                forward(WM_ACTIVATE, WA_INACTIVE, 0);
                forward(WM_KILLFOCUS, 0, 0);
                break;
            default:
                break;
            }
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            LPARAM info = static_cast<LPARAM>((event.key.keysym.scancode & 0xFF) << 16);
            forward(event.type == SDL_KEYDOWN ? WM_KEYDOWN : WM_KEYUP,
                    VirtualKey(event.key.keysym.sym), info);
            break;
        }
        case SDL_MOUSEMOTION:
            forward(WM_MOUSEMOVE, 0, MAKELPARAM(event.motion.x, event.motion.y));
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            bool down = event.type == SDL_MOUSEBUTTONDOWN;
            UINT message =
                event.button.button == SDL_BUTTON_RIGHT    ? (down ? WM_RBUTTONDOWN : WM_RBUTTONUP)
                : event.button.button == SDL_BUTTON_MIDDLE ? (down ? WM_MBUTTONDOWN : WM_MBUTTONUP)
                                                           : (down ? WM_LBUTTONDOWN : WM_LBUTTONUP);
            // x goes into the low word and y into the high word: (300, 200) is sent as 0x00C8012C.
            forward(message, 0, MAKELPARAM(event.button.x, event.button.y));
            break;
        }
        case SDL_MOUSEWHEEL:
            // The wheel distance sits in the high word at 120 a notch, so one notch up is
            // 0x00780000 and one notch down is 0xFF880000.
            forward(WM_MOUSEWHEEL,
                    static_cast<WPARAM>(static_cast<DWORD>(event.wheel.y * 120) << 16), 0);
            break;
        default:
            break;
        }
    }
    return open;
}
