// Starts the engine the way a host does, builds a small graph in code and runs
// it headless for a number of frames, then prints what happened.
#include "EngineControl.h"
#include "EngineGlobals.h"
#include "EngineInterface.h"
#include "EngineInterfaceExt.h"
#include "Kry_Channel.h"
#include "Kry_ChannelGroup.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// A channel that sums its children once per frame and counts its evaluations.
class SumChannel : public Kry_Channel {
public:
    explicit SumChannel(int own) : own_(own) {
        SetChannelName("Sum");
        SetChildCreationCount(1);
        ChildCreation inputs;
        inputs.SetLinkName("Inputs");
        SetChildCreateType(inputs, 0);
    }
    void CallChannel() override { Value(); }
    int Value() {
        // CheckRenderCount gates the work: when it answers false, the value_ kept from the last
        // computation is returned, so a leaf reached through two parents is not summed anew. The
        // sum restarts from own_, or the totals would grow from frame to frame.
        if (CheckRenderCount()) {
            ++evaluations;
            value_ = own_;
            // A null child, or one of another class, makes the cast give null and adds nothing.
            for (int i = 0; i < GetChildCount(); ++i)
                if (auto* child = dynamic_cast<SumChannel*>(GetChild(i))) value_ += child->Value();
        }
        return value_;
    }
    static inline long evaluations = 0;

private:
    int own_;
    int value_ = 0;
};

std::string ExecutableDir() {
    char buffer[4096];
    // readlink writes no terminating zero, so the string is built from the returned length. A
    // failure or an empty result falls back to the current directory.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return ".";
    std::string path(buffer, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/'));
}

} // namespace

int main(int argc, char** argv) {
    // Text that does not start with a number gives 0 frames: the loop below does not run, and the
    // average is guarded against dividing by zero.
    int frames = argc > 1 ? std::atoi(argv[1]) : 300;
    std::unique_ptr<EngineControl> control{GetEngineControlInstance()};
    if (!control) return 1;
    std::string install = ExecutableDir();
    control->SetInstallDir(install.c_str());
    control->SetOrvaneRegKey("Software\\Orvane\\Demo");
    char className[] = "OrvaneDemo";
    if (!control->InitEngine(nullptr, className, nullptr)) return 1;

    EngineInterface* engine = control->GetEngineInterface();
    globalEngine = engine;
    Kry_ChannelGroup* group = engine->CreateNewGroup("Demo", false, 0);
    // A diamond: the root and a middle channel share the same leaves.
    auto* root = new SumChannel(1);
    auto* middle = new SumChannel(10);
    group->AddChannel(root);
    group->AddChannel(middle);
    root->SetChild(middle, -1, 0);
    // Each leaf hangs under both parents: middle comes to 10 + 3 * 100 = 310 and root to 1 + 310 +
    // 300 = 611.
    for (int i = 0; i < 3; ++i) {
        auto* leaf = new SumChannel(100);
        group->AddChannel(leaf);
        root->SetChild(leaf, -1, 0);
        middle->SetChild(leaf, -1, 0);
    }

    for (int frame = 0; frame < frames; ++frame) control->EngineLoop();

    std::printf("Orvane demo: %d frames, %d channels in %d group(s)\n", frames, group->GetChannelCount(),
                engine->GetChannelGroupCount());
    std::printf("  channel evaluations: %ld (%.1f per frame; each channel computes once per frame)\n",
                SumChannel::evaluations, frames ? double(SumChannel::evaluations) / frames : 0.0);
    // Printed after the evaluation count, because Value() may itself compute and raise that count.
    std::printf("  root value: %d, tree count: %d\n", root->Value(), engine->GetTreeCalculateCount());
    globalEngine = nullptr;
    return 0;
}
