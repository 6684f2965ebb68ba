#pragma once
// The message function objects that every part of the engine reports through.
// Each turns a text, a number, two texts or a GUID into one message line of its
// kind and hands it to the current sink. The derived classes differ only in the
// kind of message and the caption of the fallback message box.
#include "Guid.h"

class ORV_EXPORT ShowDebugMessage {
public:
    ShowDebugMessage() = default;
    virtual ~ShowDebugMessage();
    // Wraps the text in a DebugMessage and gives it to the sink; without a
    // sink, shows a message box instead.
    virtual void ShowMessage(const char* text);

    void operator()(const char* text);
    void operator()(const char* text, const char* second);
    void operator()(const char* text, int value);
    void operator()(const char* text, float value);
    void operator()(float value);
    void operator()(int value);
    void operator()(DWORD value);
    void operator()(double value);
    void operator()(GUID guid);

protected:
    void Emit(int type, const char* caption, const char* text);
};

#define ORV_DECLARE_SHOW_MESSAGE(Name)                                                             \
    class ORV_EXPORT Name : public ShowDebugMessage {                                              \
    public:                                                                                        \
        void ShowMessage(const char* text) override;                                               \
    }

ORV_DECLARE_SHOW_MESSAGE(ShowErrorMessage);
ORV_DECLARE_SHOW_MESSAGE(ShowInfoMessage);
ORV_DECLARE_SHOW_MESSAGE(ShowMessageBox);
ORV_DECLARE_SHOW_MESSAGE(ShowUserInfoMessage);
ORV_DECLARE_SHOW_MESSAGE(ShowUserWarningMessage);
ORV_DECLARE_SHOW_MESSAGE(ShowUserErrorMessage);

#undef ORV_DECLARE_SHOW_MESSAGE
