#include "TestSupport.h"

#include "EngineGlobals.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvtest {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    path_ = made ? made : pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

EnvGuard::EnvGuard(const char* name, const char* value) : name_(name) {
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

ScopedRegistry::ScopedRegistry() : env_("ORVANE_REGISTRY_ROOT", dir_.Path().c_str()) {}

RecordingPresenter::RecordingPresenter() {
    SetMessageBoxPresenter(this);
}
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
    type_.baseTypeGuid = IsNullGuid(baseType) ? type : baseType;
}

void TestChannel::CallChannel() {
    Evaluate();
    if (onCall) onCall(*this);
}

void TestChannel::DoEvent(int event, DWORD_PTR data) {
    events.emplace_back(event, data);
    if (onEvent) onEvent(*this, event);
}

int TestChannel::Evaluate() {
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

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace orvtest
