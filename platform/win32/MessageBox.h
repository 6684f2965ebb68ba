#pragma once
// Message boxes through a replaceable presenter. The default presenter is the
// headless one: it prints the box to standard error and answers at once. The
// player installs a windowed presenter; tests install a recorder.
#include "WinTypes.h"

constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_TYPEMASK = 0xF;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr UINT MB_ICONMASK = 0xF0;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

class ORV_EXPORT MessageBoxPresenter {
public:
    virtual ~MessageBoxPresenter();
    // Shows the box and returns the button chosen (IDOK, IDYES, ...).
    virtual int Present(HWND owner, const char* text, const char* caption, UINT type) = 0;
};

// The headless presenter: writes "caption: text" to standard error. OK boxes
// answer IDOK; Yes/No questions answer IDNO unless `answerYes` was set, so
// that nothing is agreed to without a person or an explicit host setting.
class ORV_EXPORT HeadlessMessageBoxPresenter : public MessageBoxPresenter {
public:
    int Present(HWND owner, const char* text, const char* caption, UINT type) override;
    void SetAnswerYes(bool yes) { answerYes_ = yes; }
    void SetQuiet(bool quiet) { quiet_ = quiet; }

private:
    bool answerYes_ = false;
    bool quiet_ = false;
};

// Installs a presenter (not owned); null restores the headless default.
ORV_EXPORT void SetMessageBoxPresenter(MessageBoxPresenter* presenter);
ORV_EXPORT MessageBoxPresenter* GetMessageBoxPresenter();
ORV_EXPORT HeadlessMessageBoxPresenter& GetHeadlessMessageBoxPresenter();

ORV_EXPORT int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);
