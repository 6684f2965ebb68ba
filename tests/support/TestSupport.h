#pragma once
// Helpers shared by the engine's tests.
#include "ChannelType.h"
#include "DebugOutPut.h"
#include "Kry_Channel.h"
#include "MessageBox.h"

#include <functional>
#include <string>
#include <vector>

class EngineInterface;

namespace orvtest {

// A folder below the system's temporary folder, removed with its content.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Sets (or unsets, with null) an environment variable for the guard's life.
class EnvGuard {
public:
    EnvGuard(const char* name, const char* value);
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

// Points the settings store at a fresh folder for the guard's life.
class ScopedRegistry {
public:
    ScopedRegistry();
    const std::string& Root() const { return dir_.Path(); }

private:
    TempDir dir_;
    EnvGuard env_;
};

struct Box {
    std::string text;
    std::string caption;
    UINT type;
    bool operator==(const Box&) const = default;
};

// Records every message box instead of showing it; installed for its life.
class RecordingPresenter : public MessageBoxPresenter {
public:
    RecordingPresenter();
    ~RecordingPresenter() override;
    int Present(HWND owner, const char* text, const char* caption, UINT type) override;
    std::vector<Box> boxes;
    int answer = IDOK;
};

struct Message {
    std::string text;
    int type;
    bool operator==(const Message&) const = default;
};

// Records every message; installed as the current sink for its life.
class RecordingSink : public DebugOutPut {
public:
    RecordingSink();
    ~RecordingSink() override;
    void ShowDebugMessage(DebugMessage* message) override;
    std::vector<Message> messages;
    std::vector<std::string> Texts() const;
    bool Contains(const std::string& text) const;

private:
    DebugOutPut* previous_;
};

// A plain channel of a chosen type: it computes a counter once per frame,
// evaluates its children, and can run a hook when called.
class TestChannel : public Kry_Channel {
public:
    explicit TestChannel(GUID type = TypeA(), GUID baseType = GUID_NULL);
    ChannelType GetChannelType() override { return type_; }
    void CallChannel() override;
    void DoEvent(int event, DWORD_PTR data) override;

    // Evaluates once per frame: returns how many times it computed.
    int Evaluate();
    int computations = 0;
    std::vector<std::pair<int, DWORD_PTR>> events;
    std::function<void(TestChannel&)> onCall;
    std::function<void(TestChannel&, int)> onEvent;

    using Kry_Channel::CheckRenderCount;

    static GUID TypeA();
    static GUID TypeB();
    static GUID ValueType();

private:
    ChannelType type_;
};

// A list position accepting every type, or a single position accepting one.
ChildCreation ListPosition(GUID accepted = kAllTypesGuid);
ChildCreation SinglePosition(int requestLink, GUID accepted = kAllTypesGuid);

std::string ReadFile(const std::string& path);

// The build's installation folder (ORVANE_STAGE_DIR, set for every test), else build/stage.
std::string StageDir();

// Copies the player, its libraries, the channel modules and the named example out of the
// build's installation into a new installation folder `install` (which must not exist yet).
void CopyInstallation(const std::string& install, const std::string& example);

// Runs a program without a display and with its settings in `registryRoot`, standard input
// empty and standard output discarded, standard error into `errors`; its exit status, or a
// negative number when it could not run or did not exit.
int RunProgram(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& registryRoot, const std::string& errors = "/dev/null");

} // namespace orvtest
