/*
 * Checks which button MessageBoxA reports when no person can answer. Calls go to the current
 * presenter: the headless one by default, or a recorder while one exists. The fixture resets the
 * shared headless settings after each case, so one test's answer does not leak into the next.
 */
#include "MessageBox.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace orvtest;

namespace {

// The headless presenter is process-wide; each case leaves it as it was.
class HeadlessMessageBox : public ::testing::Test {
protected:
    void SetUp() override { headless.SetQuiet(true); }
    void TearDown() override {
        headless.SetAnswerYes(false);
        headless.SetQuiet(false);
    }
    HeadlessMessageBoxPresenter& headless = GetHeadlessMessageBoxPresenter();
};

TEST_F(HeadlessMessageBox, AgreesToNothingUnlessTold) {
    struct Case {
        UINT type;
        bool answerYes;
        int expected;
    };
    const Case cases[] = {
        {MB_OK, false, IDOK},
        {MB_OK | MB_ICONERROR, true, IDOK},
        {MB_OKCANCEL, false, IDOK},
        {MB_YESNO, false, IDNO},
        {MB_YESNO | MB_ICONQUESTION, false, IDNO},
        {MB_YESNO | MB_ICONWARNING, true, IDYES},
    };
    for (const Case& c : cases) {
        headless.SetAnswerYes(c.answerYes);
        EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", c.type), c.expected)
            << "type " << c.type << " answerYes " << c.answerYes;
    }
    headless.SetAnswerYes(false);
    // Null text and caption are accepted too.
    EXPECT_EQ(MessageBoxA(nullptr, nullptr, nullptr, MB_YESNO), IDNO);
}

TEST_F(HeadlessMessageBox, InstalledPresenterAnswersUntilRemoved) {
    {
        // Constructing the recorder installs it and leaving this scope removes it, so the same
        // question gets IDYES inside and IDNO after.
        RecordingPresenter recorder;
        recorder.answer = IDYES;
        EXPECT_EQ(GetMessageBoxPresenter(), &recorder);
        EXPECT_EQ(MessageBoxA(nullptr, "Overwrite?", "Question", MB_YESNO), IDYES);
        EXPECT_EQ(recorder.boxes, (std::vector<Box>{{"Overwrite?", "Question", MB_YESNO}}));
    }
    EXPECT_EQ(GetMessageBoxPresenter(), &headless);
    EXPECT_EQ(MessageBoxA(nullptr, "Overwrite?", "Question", MB_YESNO), IDNO);
}

} // namespace
