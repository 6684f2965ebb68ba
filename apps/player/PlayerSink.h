#pragma once
// The player's message sink: counts every message and passes it on to the next sink when it
// has one. The player installs it as the host's sink (hostDebugOutPut), which the engine's own
// sink passes every message on to from the engine's start. Errors and warnings are shown on
// standard error as they happen unless the player is quiet, and every message goes to the log
// file when there is one. It also hears of group files that fail to load and adds a line
// naming the file and the channel entry, which the engine's own fixed texts do not name.
#include "DebugOutPut.h"
#include "GroupLoadListener.h"

#include <cstdio>
#include <string>

class PlayerSink : public DebugOutPut, public GroupLoadListener {
public:
    struct Options {
        std::string logFile; // empty: none; "-": standard error
        bool appendLog = false;
        bool echo = true; // errors and warnings on standard error
    };
    PlayerSink(DebugOutPut* next, const Options& options);
    ~PlayerSink() override;
    void ShowDebugMessage(DebugMessage* message) override;
    void SetUseDebug(bool use) override;
    void GroupLoadFailed(const char* fileName, int channelIndex, const GUID& type) override;

    // A line of the player's own, shown and logged beside the engine's messages.
    void Note(const std::string& text);

    long GetMessageCount() const { return count_; }
    long GetErrorCount() const { return errors_; }
    bool LogOpened() const { return log_ != nullptr || !wantLog_; }

private:
    DebugOutPut* next_;
    FILE* log_ = nullptr;
    bool ownLog_ = false;
    bool wantLog_ = false;
    bool echo_ = true;
    long count_ = 0;
    long errors_ = 0;
};
