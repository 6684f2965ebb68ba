// The message function objects, the sink base class and the debug-slot writer.
#include "DebugOutPut.h"
#include "EngineInterface.h"
#include "EngineInterfaceExt.h"
#include "MessageBox.h"
#include "NumberFormat.h"
#include "ShowDebug.h"
#include "ShowDebugMessage.h"

#include <cstdio>
#include <cstring>
#include <string>

DebugOutPut* debugOutPut = nullptr;
DebugOutPut* hostDebugOutPut = nullptr;

DebugMessage::~DebugMessage() = default;
DebugOutPut::~DebugOutPut() = default;
void DebugOutPut::ShowDebugMessage(DebugMessage*) {}

ShowDebugMessage::~ShowDebugMessage() = default;

// The message lives on this stack frame, so a sink must copy whatever it wants to keep. The call
// operators below return early without a sink, so the message box, which alone uses the caption,
// appears only when ShowMessage is reached some other way.
void ShowDebugMessage::Emit(int type, const char* caption, const char* text) {
    DebugMessage message;
    message.SetDebugMessage(text);
    message.SetMessageType(type);
    if (debugOutPut)
        debugOutPut->ShowDebugMessage(&message);
    else
        MessageBoxA(nullptr, text ? text : "", caption, MB_OK);
}

void ShowDebugMessage::ShowMessage(const char* text) {
    Emit(DEBUGMESSAGE_DEBUG, "Debug", text);
}
void ShowErrorMessage::ShowMessage(const char* text) {
    Emit(DEBUGMESSAGE_ERROR, "Error", text);
}
void ShowInfoMessage::ShowMessage(const char* text) {
    Emit(DEBUGMESSAGE_INFO, "Info", text);
}
void ShowMessageBox::ShowMessage(const char* text) {
    Emit(DEBUGMESSAGE_MESSAGEBOX, "Message", text);
}
void ShowUserInfoMessage::ShowMessage(const char* text) {
    Emit(DEBUGMESSAGE_USERINFO, "Error", text);
}
void ShowUserWarningMessage::ShowMessage(const char* text) {
    Emit(DEBUGMESSAGE_USERWARNING, "Error", text);
}
void ShowUserErrorMessage::ShowMessage(const char* text) {
    Emit(DEBUGMESSAGE_USERERROR, "Error", text);
}

namespace {
// The composed texts of the two-part forms live in a 500-byte buffer.
constexpr std::size_t kComposedSize = 500;

// Reads at most 499 characters, so the first part is bounded before anything is appended to it.
std::string FirstPart(const char* text) {
    return std::string(text, strnlen(text, kComposedSize - 1));
}

// The limit leaves room for a terminator in 500 bytes. A 600-character first part is cut to 499, a
// space and "7" make 501, and the cut back to 499 drops the value entirely.
std::string Composed(std::string text) {
    if (text.size() > kComposedSize - 1) text.resize(kComposedSize - 1);
    return text;
}
} // namespace

void ShowDebugMessage::operator()(const char* text) {
    if (!text || !debugOutPut) return;
    ShowMessage(text);
}

void ShowDebugMessage::operator()(const char* text, const char* second) {
    if (!text || !debugOutPut) return;
    // A null second part counts as empty, which still leaves the joining space at the end.
    ShowMessage(Composed(FirstPart(text) + " " + (second ? second : "")).c_str());
}

void ShowDebugMessage::operator()(const char* text, int value) {
    if (!text || !debugOutPut) return;
    // The integer is printed exactly here, while a lone one goes through float: 16777217 would
    // become 16777216.
    ShowMessage(Composed(FirstPart(text) + " " + std::to_string(value)).c_str());
}

void ShowDebugMessage::operator()(const char* text, float value) {
    if (!text || !debugOutPut) return;
    ShowMessage(Composed(FirstPart(text) + " " + FormatGeneral(value, 5)).c_str());
}

void ShowDebugMessage::operator()(float value) {
    if (!debugOutPut) return;
    ShowMessage(FormatGeneral(value, 50).c_str());
}

// Every lone number passes through float, so integers show as their nearest
// single-precision value.
void ShowDebugMessage::operator()(int value) {
    (*this)(static_cast<float>(value));
}
void ShowDebugMessage::operator()(DWORD value) {
    (*this)(static_cast<float>(value));
}
void ShowDebugMessage::operator()(double value) {
    (*this)(static_cast<float>(value));
}

void ShowDebugMessage::operator()(GUID guid) {
    if (!debugOutPut) return;
    ShowMessage(GuidToString(guid).c_str());
}

// ---------------------------------------------------------------------------

namespace {
// The extension interface is checked here for the overloads below, and text is dropped silently
// without it. The pointer passed to DebugOut is valid only while the caller's string lives, that
// is, for this call.
void WriteSlot(EngineInterface* engine, const std::string& text, int slot) {
    if (engine && engine->interfaceExt) engine->interfaceExt->DebugOut(text.c_str(), slot);
}
} // namespace

void ShowDebug::operator()(const char* text, int slot) {
    if (!engine || !text) return;
    WriteSlot(engine, text, slot);
}

void ShowDebug::operator()(float value, int slot) {
    if (!engine) return;
    WriteSlot(engine, FormatGeneral(value, 10), slot);
}

// Goes through float, so large integers may be rounded; the form with a leading text keeps them
// exact.
void ShowDebug::operator()(int value, int slot) {
    (*this)(static_cast<float>(value), slot);
}
void ShowDebug::operator()(unsigned int value, int slot) {
    (*this)(static_cast<float>(value), slot);
}
void ShowDebug::operator()(double value, int slot) {
    (*this)(static_cast<float>(value), slot);
}

void ShowDebug::operator()(const char* text, float value, int slot) {
    // Text over 350 characters is dropped whole rather than cut. The null tests come first because
    // strlen needs a real string.
    if (!engine || !text || std::strlen(text) > 350) return;
    WriteSlot(engine, std::string(text) + FormatGeneral(value, 10), slot);
}

void ShowDebug::operator()(const char* text, int value, int slot) {
    if (!engine || !text || std::strlen(text) > 350) return;
    // No separator is added: "Count:" and 5 give "Count:5".
    WriteSlot(engine, std::string(text) + std::to_string(value), slot);
}

void ShowDebug::operator()(const char* text, const char* second, int slot) {
    // The limit is on both parts together: 200 and 199 characters pass, 200 and 200 do not. A null
    // second part drops the message, unlike in ShowDebugMessage.
    if (!engine || !text || !second || std::strlen(text) + std::strlen(second) > 399) return;
    WriteSlot(engine, std::string(text) + second, slot);
}
