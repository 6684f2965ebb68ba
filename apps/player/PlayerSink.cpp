#include "PlayerSink.h"

PlayerSink::PlayerSink(DebugOutPut* next, const std::string& logFile) : next_(next) {
    if (logFile.empty()) return;
    wantLog_ = true;
    if (logFile == "-") {
        log_ = stderr;
    } else {
        log_ = std::fopen(logFile.c_str(), "a");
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
    if (log_) {
        static const char* const kinds[] = {"debug",     "error",        "info",      "message",
                                            "user info", "user warning", "user error"};
        const char* kind = type >= 0 && type <= 6 ? kinds[type] : "message";
        std::fprintf(log_, "%s: %s\n", kind, message->GetDebugMessage());
        std::fflush(log_);
    }
    if (next_) next_->ShowDebugMessage(message);
}
