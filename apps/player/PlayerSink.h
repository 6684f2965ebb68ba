#pragma once
// The player's message sink: counts every message, passes it on to the sink
// the engine installed (which keeps error.log), and, when asked, writes it to
// a log file or standard error.
#include "DebugOutPut.h"

#include <cstdio>
#include <string>

class PlayerSink : public DebugOutPut {
public:
    PlayerSink(DebugOutPut* next, const std::string& logFile);
    ~PlayerSink() override;
    void ShowDebugMessage(DebugMessage* message) override;
    void SetUseDebug(bool use) override;

    long GetMessageCount() const { return count_; }
    long GetErrorCount() const { return errors_; }
    bool LogOpened() const { return log_ != nullptr || !wantLog_; }

private:
    DebugOutPut* next_;
    FILE* log_ = nullptr;
    bool ownLog_ = false;
    bool wantLog_ = false;
    long count_ = 0;
    long errors_ = 0;
};
