/*
 * Lets tests change process-wide state for a limited time, record what the engine reports and run
 * the built player in a folder of its own. The guards and recorders install themselves in their
 * constructors and withdraw in their destructors, so overlapping ones must end in reverse order.
 * TestChannel counts evaluations and runs hooks inside a channel graph. CopyInstallation prepares
 * a folder from the build's output, and RunProgram starts a program with a controlled environment
 * and waits for it.
 */
#include "TestSupport.h"

#include "EngineGlobals.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>

extern char** environ;

namespace orvtest {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
    // mkdtemp writes the final name over the X characters in place, so it needs the string's own
    // writable buffer.
    char* made = mkdtemp(pattern.data());
    path_ = made ? made : pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The overload with an error code reports a failed removal there instead of throwing, which a
    // destructor must not do.
    std::filesystem::remove_all(path_, ignored);
}

EnvGuard::EnvGuard(const char* name, const char* value) : name_(name) {
    // The old value is copied because setenv and unsetenv may invalidate getenv's pointer. had_
    // tells a variable that was unset from one that was empty, so the destructor can restore
    // either state.
    if (const char* old = std::getenv(name)) {
        had_ = true;
        old_ = old;
    }
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

EnvGuard::~EnvGuard() {
    if (had_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

// Relies on dir_ being declared before env_: the folder exists when its path is read, and the
// variable is restored before the folder is removed.
ScopedRegistry::ScopedRegistry() : env_("ORVANE_REGISTRY_ROOT", dir_.Path().c_str()) {}

RecordingPresenter::RecordingPresenter() {
    SetMessageBoxPresenter(this);
}
// Clears the presenter instead of restoring an earlier one, unlike RecordingSink, so two of these
// cannot be nested.
RecordingPresenter::~RecordingPresenter() {
    SetMessageBoxPresenter(nullptr);
}

int RecordingPresenter::Present(HWND, const char* text, const char* caption, UINT type) {
    boxes.push_back({text ? text : "", caption ? caption : "", type});
    return answer;
}

RecordingSink::RecordingSink() : previous_(debugOutPut) {
    debugOutPut = this;
}
RecordingSink::~RecordingSink() {
    debugOutPut = previous_;
}

void RecordingSink::ShowDebugMessage(DebugMessage* message) {
    // Messages are dropped while useDebug is off, so a test that expects records needs it on.
    if (!useDebug || !message || !message->GetDebugMessage()) return;
    messages.push_back({message->GetDebugMessage(), message->GetMessageType()});
}

std::vector<std::string> RecordingSink::Texts() const {
    std::vector<std::string> texts;
    for (const auto& m : messages)
        texts.push_back(m.text);
    return texts;
}

bool RecordingSink::Contains(const std::string& text) const {
    for (const auto& m : messages)
        if (m.text == text) return true;
    return false;
}

TestChannel::TestChannel(GUID type, GUID baseType) {
    type_.SetName("Test channel");
    type_.typeGuid = type;
    // Without a base type the channel counts as its own base.
    type_.baseTypeGuid = IsNullGuid(baseType) ? type : baseType;
}

// The hook runs on every call, even a second one in the same frame, while Evaluate counts once per
// frame.
void TestChannel::CallChannel() {
    Evaluate();
    if (onCall) onCall(*this);
}

void TestChannel::DoEvent(int event, DWORD_PTR data) {
    events.emplace_back(event, data);
    if (onEvent) onEvent(*this, event);
}

int TestChannel::Evaluate() {
    // The check passes once per frame, so a child shared by two parents is computed once. Children
    // that are not TestChannels are passed over.
    if (CheckRenderCount()) {
        ++computations;
        for (int i = 0; i < GetChildCount(); ++i)
            if (auto* child = dynamic_cast<TestChannel*>(GetChild(i))) child->Evaluate();
    }
    return computations;
}

GUID TestChannel::TypeA() {
    return {0xA0000001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
}
GUID TestChannel::TypeB() {
    return {0xB0000002, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
}
GUID TestChannel::ValueType() {
    return {0xC0000003, 0, 0, {0, 0, 0, 0, 0, 0, 0, 3}};
}

ChildCreation ListPosition(GUID accepted) {
    ChildCreation c;
    c.type.typeGuid = accepted;
    c.requestLink = -1;
    return c;
}

ChildCreation SinglePosition(int requestLink, GUID accepted) {
    ChildCreation c;
    c.type.typeGuid = accepted;
    c.requestLink = requestLink;
    return c;
}

// A file that cannot be opened yields an empty string, just like an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string StageDir() {
    const char* stage = std::getenv("ORVANE_STAGE_DIR");
    return stage ? stage : "build/stage";
}

void CopyInstallation(const std::string& installFolder, const std::string& example) {
    namespace fs = std::filesystem;
    const fs::path install(installFolder);
    const fs::path stage(StageDir());
    fs::create_directories(install / "channels");
    fs::create_directories(install / "examples");
    // These copies throw when the source is missing or the target already exists.
    fs::copy_file(stage / "orvane-play", install / "orvane-play");
    for (const auto& entry : fs::directory_iterator(stage))
        if (entry.path().extension() == ".so")
            fs::copy_file(entry.path(), install / entry.path().filename());
    for (const auto& entry : fs::directory_iterator(stage / "channels"))
        if (entry.path().extension() == ".dll")
            fs::copy_file(entry.path(), install / "channels" / entry.path().filename());
    fs::copy(stage / "examples" / example, install / "examples" / example);
}

int RunProgram(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& registryRoot, const std::string& errors) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // rfind from position 0 is a prefix test, and the "=" keeps longer names from matching.
        // The inherited registry entry is dropped so that the one added below is the sole one.
        if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
            entry.rfind("ORVANE_REGISTRY_ROOT=", 0) == 0)
            continue;
        env.push_back(entry);
    }
    env.push_back("ORVANE_REGISTRY_ROOT=" + registryRoot);
    // envp and argv point into the strings of env and args, so neither vector may change until the
    // program has been spawned.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> args = {program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // -1 means that the program could not be started, -2 that waiting failed or that it ended
    // without exiting, for example by a signal.
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -2;
    return WEXITSTATUS(status);
}

} // namespace orvtest
