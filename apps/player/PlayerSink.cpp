#include "PlayerSink.h"

PlayerSink::PlayerSink(DebugOutPut* next, const Options& options)
    : next_(next), echo_(options.echo) {
    if (options.logFile.empty()) return;
    wantLog_ = true;
    if (options.logFile == "-") {
        log_ = stderr;
        echo_ = false; // the log shows every message there already
    } else {
        // A log of one run starts empty unless the user asked to keep adding to it.
        log_ = std::fopen(options.logFile.c_str(), options.appendLog ? "a" : "w");
        ownLog_ = log_ != nullptr;
    }
}

PlayerSink::~PlayerSink() {
    if (ownLog_) std::fclose(log_);
}

void PlayerSink::SetUseDebug(bool use) {
    DebugOutPut::SetUseDebug(use);
    if (next_) next_->SetUseDebug(use);
}

void PlayerSink::ShowDebugMessage(DebugMessage* message) {
    if (!useDebug || !message || !message->GetDebugMessage()) return;
    ++count_;
    int type = message->GetMessageType();
    if (type == DEBUGMESSAGE_ERROR || type == DEBUGMESSAGE_USERERROR) ++errors_;
    static const char* const kinds[] = {"debug",     "error",        "info",      "message",
                                        "user info", "user warning", "user error"};
    const char* kind = type >= 0 && type <= 6 ? kinds[type] : "message";
    if (log_) {
        std::fprintf(log_, "%s: %s\n", kind, message->GetDebugMessage());
        std::fflush(log_);
    }
    // Only errors and warnings are shown: debug and info messages, the user information
    // among them (which DirectX version was found, say), are the engine's chatter and go to
    // the log; message boxes are shown by the presenter (on standard error when headless).
    const bool worthShowing = type == DEBUGMESSAGE_ERROR || type == DEBUGMESSAGE_USERERROR ||
                              type == DEBUGMESSAGE_USERWARNING;
    if (echo_ && worthShowing)
        std::fprintf(stderr, "orvane-play: %s: %s\n", kind, message->GetDebugMessage());
    if (next_) next_->ShowDebugMessage(message);
}

void PlayerSink::GroupLoadFailed(const char* fileName, int channelIndex, const GUID& type) {
    std::string text = "the channel group file ";
    text += fileName ? fileName : "(not from a file)";
    text += " could not be loaded";
    if (channelIndex >= 0) {
        text += " (at channel " + std::to_string(channelIndex);
        if (!IsNullGuid(type)) text += ", type " + GuidToString(type);
        text += ")";
    }
    Note(text);
}

void PlayerSink::Note(const std::string& text) {
    if (log_) {
        std::fprintf(log_, "player: %s\n", text.c_str());
        std::fflush(log_);
    }
    if (echo_) std::fprintf(stderr, "orvane-play: %s\n", text.c_str());
}
