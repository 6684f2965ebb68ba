/*
 * Sends each MessageBoxA call to the installed presenter, or to a headless one built on first use
 * when none is installed. The installed pointer is atomic, so it can be swapped while other
 * threads ask for it.
 */
#include "MessageBox.h"

#include <atomic>
#include <cstdio>

MessageBoxPresenter::~MessageBoxPresenter() = default;

int HeadlessMessageBoxPresenter::Present(HWND, const char* text, const char* caption, UINT type) {
    // Only the low four bits choose the kind of box: 0x24 (MB_YESNO with an icon) masks to 4. An
    // OK/Cancel box is no question here and gets IDOK.
    bool question = (type & MB_TYPEMASK) == MB_YESNO;
    int answer = question ? (answerYes_ ? IDYES : IDNO) : IDOK;
    if (!quiet_) {
        std::fprintf(stderr, "[%s] %s%s\n", caption ? caption : "", text ? text : "",
                     question ? (answer == IDYES ? " (answered Yes)" : " (answered No)") : "");
    }
    return answer;
}

namespace {
std::atomic<MessageBoxPresenter*> installed{nullptr};
}

HeadlessMessageBoxPresenter& GetHeadlessMessageBoxPresenter() {
    static HeadlessMessageBoxPresenter headless;
    return headless;
}

void SetMessageBoxPresenter(MessageBoxPresenter* presenter) {
    installed.store(presenter);
}

MessageBoxPresenter* GetMessageBoxPresenter() {
    // Loaded once, so that the null test and the returned pointer agree even if another thread
    // installs a presenter in between.
    MessageBoxPresenter* p = installed.load();
    return p ? p : &GetHeadlessMessageBoxPresenter();
}

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
    return GetMessageBoxPresenter()->Present(owner, text, caption, type);
}
