// orvane-play: hosts the engine the way a host program does. It loads
// enginecore's control object, hands it the installation, a settings key and
// the project, then calls the frame loop once per frame while forwarding
// window messages, headless or in an SDL window.
#include "EngineControl.h"
#include "EngineInterface.h"
#include "EngineInterfaceExt.h"
#include "GraphTracer.h"
#include "InputScript.h"
#include "MessageBox.h"
#include "PlayerOptions.h"
#include "PlayerSink.h"
#include "PngImage.h"
#include "SdlHost.h"
#include "SdlInput.h"
#include "Time.h"
#include "d3d8.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

// Counts the channel evaluations of a run for the summary, and passes every
// observation on to the tracer. Installed only while tracing or profiling: an
// observer sends every child fetch and frame check down their slow paths.
class EvaluationCounter : public GraphObserver {
public:
    explicit EvaluationCounter(GraphObserver* next) : next_(next) {}
    void ChildFetched(Kry_Channel* parent, int index, Kry_Channel* child) override {
        if (next_) next_->ChildFetched(parent, index, child);
    }
    void Evaluated(Kry_Channel* channel, int treeCount, bool computed) override {
        EvaluatedFrom(channel, treeCount, computed, nullptr);
    }
    void EvaluatedFrom(Kry_Channel* channel, int treeCount, bool computed,
                       void* getterAddress) override {
        ++(computed ? computed_ : cached_);
        if (next_) next_->EvaluatedFrom(channel, treeCount, computed, getterAddress);
    }
    void StartCalling(Kry_Channel* channel) override {
        if (next_) next_->StartCalling(channel);
    }
    void StartCalled(Kry_Channel* channel) override {
        if (next_) next_->StartCalled(channel);
    }
    void Called(Kry_Channel* channel, void* callerAddress) override {
        if (next_) next_->Called(channel, callerAddress);
    }
    long Computed() const { return computed_; }
    long Cached() const { return cached_; }

private:
    GraphObserver* next_;
    long computed_ = 0;
    long cached_ = 0;
};

constexpr long kDefaultHeadlessFrames = 300;
constexpr int kExitEngineFailed = 5;
constexpr int kExitUsage = 64;

std::string ExecutableDir() {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return ".";
    std::string path(buffer, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/'));
}

// The graphics device asked for: the command line's, else the setting ORVANE_DEVICE; empty for
// the default. False, with a message, for a setting that names no device.
bool AskedDevice(const PlayerOptions& options, std::string* name, std::string* from) {
    *name = options.device;
    *from = "--device";
    if (name->empty()) {
        if (const char* setting = std::getenv("ORVANE_DEVICE"); setting && *setting) {
            *name = setting;
            *from = "ORVANE_DEVICE";
        }
    }
    if (name->empty() || *name == "opengl" || *name == "software" || *name == "null") return true;
    std::fprintf(stderr, "orvane-play: ORVANE_DEVICE wants opengl, software or null, not '%s'\n",
                 name->c_str());
    return false;
}

// The backend for a device name: OpenGL where a context can be made, by default falling back
// to the software device with one line that says why. Decided when the engine first asks for a
// device, so that runs that draw nothing never start OpenGL. False when OpenGL was asked for
// and cannot be had.
bool ChooseBackend(const std::string& name, const std::string& from, D3DBackend* backend) {
    if (name == "software") {
        *backend = D3DBackend::Software;
        return true;
    }
    if (name == "null") {
        *backend = D3DBackend::Null;
        return true;
    }
    std::string why;
    if (OpenGlDeviceAvailable(&why)) {
        *backend = D3DBackend::OpenGL;
        return true;
    }
    if (!name.empty()) {
        std::fprintf(stderr, "orvane-play: %s asks for the OpenGL device, but no OpenGL context "
                             "can be made: %s\n",
                     from.c_str(), why.c_str());
        return false;
    }
    std::fprintf(stderr, "orvane-play: drawing with the software device, since no OpenGL context "
                         "can be made: %s\n",
                 why.c_str());
    *backend = D3DBackend::Software;
    return true;
}

bool HasDisplay() {
    return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
}

// Writes the window's last frame; a run that presented nothing has no picture to give, which
// is reported rather than written as an empty file.
bool SaveScreenshot(const PlatformWindow& window, const PlayerOptions& options) {
    if (window.GetPresentCount() == 0) {
        std::fprintf(stderr, "orvane-play: no frame was presented, so there is no screenshot\n");
        return false;
    }
    std::string error;
    if (!SavePng(options.screenshotFile, window.GetLastFrame().data(), window.GetLastFrameWidth(),
                 window.GetLastFrameHeight(), false, &error)) {
        std::fprintf(stderr, "orvane-play: cannot write the screenshot %s: %s\n",
                     options.screenshotFile.c_str(), error.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    PlayerOptions options;
    std::string error;
    if (!ParsePlayerOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "orvane-play: %s\n\n%s", error.c_str(), kPlayerUsage);
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(kPlayerUsage, stdout);
        return 0;
    }
    std::unique_ptr<InputScriptPlayer> inputScript;
    if (!options.inputFile.empty()) {
        InputScript script;
        if (!LoadInputScript(options.inputFile, &script, &error)) {
            std::fprintf(stderr, "orvane-play: %s\n", error.c_str());
            return kExitUsage;
        }
        inputScript = std::make_unique<InputScriptPlayer>(std::move(script));
    }
    std::string deviceName, deviceFrom;
    if (!AskedDevice(options, &deviceName, &deviceFrom)) return kExitUsage;
    // A window gets an OpenGL context unless another device was asked for.
    const bool openglWindow = deviceName.empty() || deviceName == "opengl";
    // The factory is copied for each call, so the decision lives in shared state.
    struct DeviceChoice {
        std::optional<D3DBackend> backend;
        bool failed = false;
    };
    auto choice = std::make_shared<DeviceChoice>();
    SetDirect3DFactory([deviceName, deviceFrom, choice](UINT) -> IDirect3D8* {
        if (!choice->backend && !choice->failed) {
            D3DBackend backend = D3DBackend::Software;
            if (ChooseBackend(deviceName, deviceFrom, &backend))
                choice->backend = backend;
            else
                choice->failed = true;
        }
        return choice->backend ? CreateDirect3D8(*choice->backend, nullptr) : nullptr;
    });
    if (options.installDir.empty()) options.installDir = ExecutableDir();
    if (!options.headless && !HasDisplay()) options.headless = true;

    // Consent to install carried code is the user's: the flag answers the
    // question a headless run cannot ask.
    GetHeadlessMessageBoxPresenter().SetAnswerYes(options.allowInstall);

    std::unique_ptr<SdlWindow> sdlWindow;
    std::unique_ptr<SdlMessageBoxPresenter> sdlPresenter;
    std::unique_ptr<PlatformWindow> headlessWindow;
    PlatformWindow* window = nullptr;
    if (!options.headless) {
        if (StartSdlVideo()) {
            StartSdlJoysticks();
            sdlWindow = std::make_unique<SdlWindow>(options.width, options.height, "Orvane",
                                                    openglWindow, options.vsync);
            if (sdlWindow->IsOpen())
                sdlWindow->OfferGlContext(!options.screenshotFile.empty());
            if (sdlWindow->IsOpen()) {
                window = sdlWindow.get();
                if (!options.allowInstall) {
                    sdlPresenter = std::make_unique<SdlMessageBoxPresenter>(sdlWindow.get());
                    SetMessageBoxPresenter(sdlPresenter.get());
                }
            } else {
                sdlWindow.reset();
            }
        }
        if (!window) {
            if (options.headlessForced) return kExitEngineFailed;
            std::fprintf(stderr, "orvane-play: no window could be opened; running headless\n");
            options.headless = true;
        }
    }
    if (!window) {
        headlessWindow =
            std::make_unique<PlatformWindow>(options.width, options.height, "OrvanePlayer");
        window = headlessWindow.get();
    }

    if (options.fixedStep) UseFixedTickCount(0);


    // The engine's own sink (error.log) passes each message on to the player's, from the
    // engine's start on.
    PlayerSink::Options sinkOptions;
    sinkOptions.logFile = options.logFile;
    sinkOptions.appendLog = options.appendLog;
    sinkOptions.echo = !options.quiet;
    PlayerSink sink(nullptr, sinkOptions);
    if (!sink.LogOpened())
        std::fprintf(stderr, "orvane-play: cannot write the log file %s\n",
                     options.logFile.c_str());
    struct SinkInstalled {
        explicit SinkInstalled(PlayerSink* sink) {
            hostDebugOutPut = sink;
            groupLoadListener = sink;
        }
        ~SinkInstalled() {
            hostDebugOutPut = nullptr;
            groupLoadListener = nullptr;
        }
    } sinkInstalled(&sink);

    std::unique_ptr<EngineControl> control{GetEngineControlInstance()};
    if (!control) return kExitEngineFailed;
    control->SetInstallDir(options.installDir.c_str());
    control->SetOrvaneRegKey(options.registryKey.c_str());
    if (!options.project.empty()) control->SetCommandLine(options.project.data());
    char className[] = "OrvanePlayer";
    if (!control->InitEngine(nullptr, className, window)) return kExitEngineFailed;

    std::unique_ptr<GraphTracer> tracer;
    if (!options.traceFile.empty() || options.profile) {
        tracer = std::make_unique<GraphTracer>(options.traceFile, options.profile);
        if (!tracer->IsOpen()) {
            std::fprintf(stderr, "orvane-play: cannot write the trace file %s\n",
                         options.traceFile.c_str());
            tracer.reset();
            if (options.profile) tracer = std::make_unique<GraphTracer>("", true);
        }
    }

    EvaluationCounter counter(tracer.get());
    int result = control->LoadProject();
    // The engine's messages say what failed; this line says where.
    if (result == 1 || result == 2)
        sink.Note("the project file " + (options.project.empty() ? "(none)" : options.project) +
                  (result == 1 ? " could not be loaded"
                               : " could not be run: it needs a newer engine or channel "
                                 "modules that are missing or out of date"));
    long frames = 0;
    double seconds = 0;
    if (result == 0) {
        long limit = options.frames.value_or(options.headless ? kDefaultHeadlessFrames : -1);
        bool wasKeptRunning = false;
        auto start = std::chrono::steady_clock::now();
        auto forward = [&](UINT message, WPARAM wParam, LPARAM lParam) {
            control->ProcessWindowMessage(message, wParam, lParam);
        };
        while (limit < 0 || frames < limit) {
            if (sdlWindow && !PumpSdlEvents(*sdlWindow, forward)) break;
            if (inputScript) inputScript->ApplyUpTo(frames, InputState::Get(), window);
            if (tracer) tracer->BeginFrame(frames);
            if (tracer) SetGraphObserver(&counter);
            control->EngineLoop();
            if (tracer) SetGraphObserver(nullptr);
            if (tracer) tracer->EndFrame();
            ++frames;
            if (options.fixedStep) AdvanceTickCount(*options.fixedStep);
            bool keepRunning = control->GetIfKeepRunningApplication();
            if (wasKeptRunning && !keepRunning) break; // the project stopped asking
            wasKeptRunning = keepRunning;
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    if (!options.quiet) {
        EngineInterface* engine = control->GetEngineInterface();
        std::printf("orvane-play: %s\n",
                    options.project.empty() ? "(no project)" : options.project.c_str());
        if (result != 0) {
            static const char* const reasons[] = {
                "", "the project file was not given, could not be read or is not a project",
                "the project needs a newer engine, or channel modules it needs are missing or out "
                "of date",
                "no project was chosen", "the project's start group could not be loaded"};
            std::printf("  project not run (%d): %s\n", result,
                        result > 0 && result < 5 ? reasons[result] : "unknown reason");
        } else {
            std::printf("  frames: %ld in %.1f ms\n", frames, seconds * 1000.0);
            std::printf("  groups loaded: %d, tree count: %d\n", engine->GetChannelGroupCount(),
                        engine->GetTreeCalculateCount());
            if (tracer)
                std::printf(
                    "  channel evaluations: %ld computed, %ld answered from the frame cache\n",
                    counter.Computed(), counter.Cached());
        }
        std::printf("  messages: %ld (%ld errors)\n", sink.GetMessageCount(), sink.GetErrorCount());
    }

    if (tracer && options.profile && result == 0) tracer->WriteProfile(stdout, frames);

    if (!options.screenshotFile.empty() && result == 0 && !SaveScreenshot(*window, options))
        result = kExitEngineFailed;

    // The engine's farewell (what it unloads) is not the user's business.
    hostDebugOutPut = nullptr;
    groupLoadListener = nullptr;
    control.reset();
    tracer.reset();
    sdlPresenter.reset();
    SetMessageBoxPresenter(nullptr);
    SetDirect3DFactory({});
    sdlWindow.reset();
    if (!options.headless) {
        StopSdlJoysticks();
        StopSdlVideo();
    }
    return result;
}
