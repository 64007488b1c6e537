// The numeric position field as the user drives it: real keys through QTest on a field
// that took the place of a template edit control, with the messages it sends recorded.
#include "base/TemplateDialog.h"
#include "base/WindowMessage.h"
#include "support/QtPrint.h"
#include "support/SentMessage.h"
#include "view/NumEdit.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <ostream>

#include <memory>
#include <vector>

namespace {

// The identifier links the placeholder to the field that replaces it: both are created with it,
// and the lookup by identifier must give the new field afterwards.
constexpr int kFieldId = 2706;


// The message expected when a value is committed. The value travels in the last parameter and the
// one before it is 0.
Sent Commit(std::int64_t value) { return {WM_NUMEDIT_COMMIT, 0, value}; }
// The message expected when the field leaves the step to its window. The direction is -1 or 1; the
// amount is 1 for the arrow keys, 10 for the page keys and 0 for Home and End.
Sent StepRequest(std::int64_t direction, std::int64_t amount) { return {WM_NUMEDIT_STEP, direction, amount}; }

// A window that records the messages of its fields.
class FieldWindow : public CRecordingWindow
{
public:
    FieldWindow()
    {
        auto* placeholder = new QLineEdit(this);
        // The identifier must be set before a CNumEdit is made, since the field finds the control
        // it replaces, and so its position, through it.
        CTemplateDialog::SetControlId(placeholder, kFieldId);
        placeholder->setGeometry(10, 10, 80, 20);
        m_pOther = new QLineEdit(this);
        m_pOther->setGeometry(10, 40, 80, 20);
    }

    // A second place for the focus, which lets a test take it away from the field. The window owns
    // it as its Qt parent.
    QLineEdit* m_pOther;
};

class NumEditTest : public testing::Test
{
protected:
    // Builds a new window, puts the field in the place of the template control and gives it the
    // focus. The valid values are 0 to count - 1.
    CNumEdit* MakeField(std::int64_t value, std::int64_t count)
    {
        m_window = std::make_unique<FieldWindow>();
        auto* field = new CNumEdit(m_window.get(), m_window.get(), kFieldId, value, count, true);
        m_window->show();
        m_window->activateWindow();
        // Focus changes reach the widgets only in an active window, so the focus loss tests depend
        // on this wait.
        EXPECT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
        field->setFocus();
        // With the cursor at the end, typed digits are appended and Backspace takes the last one.
        field->setCursorPosition(field->text().size());
        return field;
    }

    // Valid only after MakeField, which creates the window that holds the list.
    const std::vector<Sent>& SentMessages() const { return m_window->m_sent; }

    std::unique_ptr<FieldWindow> m_window;
};

// The field takes over both the identifier and the geometry of the control. A count of 1,024
// allows 5 characters and gives a page step of 100.
TEST_F(NumEditTest, TakesThePlaceOfTheTemplateControl)
{
    CNumEdit* field = MakeField(7, 1'024);
    EXPECT_EQ(CTemplateDialog::Control(m_window.get(), kFieldId), field);
    EXPECT_EQ(field->geometry(), QRect(10, 10, 80, 20));
    EXPECT_EQ(field->text(), QStringLiteral("7"));
    EXPECT_EQ(field->maxLength(), 5);
    EXPECT_EQ(field->PageStep(), 100);
}

// A start value, one key with its modifiers, and the text and the complete list of messages
// expected afterwards.
struct KeyCase
{
    const char* name;
    std::int64_t count;
    std::int64_t value;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* text;
    std::vector<Sent> sent;
};

// GoogleTest finds this by argument type and prints the case name instead of the raw bytes of the
// structure.
void PrintTo(const KeyCase& c, std::ostream* out)
{
    *out << c.name;
}

class NumEditKeys : public NumEditTest, public testing::WithParamInterface<KeyCase>
{
};

// Plain keys change the value in the field and commit it. With Ctrl the field keeps its value and
// only sends a request to the window.
TEST_P(NumEditKeys, StepOrAskTheWindow)
{
    const KeyCase& c = GetParam();
    CNumEdit* field = MakeField(c.value, c.count);
    QTest::keyClick(field, c.key, c.modifiers);
    EXPECT_EQ(field->text(), QString::fromUtf8(c.text));
    EXPECT_EQ(SentMessages(), c.sent);
}

// A step past an end lands on the other end without carrying the rest over: 950 + 100 is above
// 1,023 and gives 0, not 26. End on the last value sends nothing, whereas Enter commits even an
// unchanged value. The case names become part of the test names, so they must be unique and free
// of blanks.
INSTANTIATE_TEST_SUITE_P(
    Keys, NumEditKeys,
    testing::Values(
        KeyCase{"DownFromTheLastRunsToTheFirst", 63, 62, Qt::Key_Down, Qt::NoModifier, "0", {Commit(0)}},
        KeyCase{"UpFromTheFirstRunsToTheLast", 63, 0, Qt::Key_Up, Qt::NoModifier, "62", {Commit(62)}},
        KeyCase{"PageDownPastTheEndIsTheFirst", 1'024, 950, Qt::Key_PageDown, Qt::NoModifier, "0", {Commit(0)}},
        KeyCase{"PageUpStepsByAHundred", 1'024, 950, Qt::Key_PageUp, Qt::NoModifier, "850", {Commit(850)}},
        KeyCase{"HomeGoesToTheFirst", 63, 40, Qt::Key_Home, Qt::NoModifier, "0", {Commit(0)}},
        KeyCase{"EndGoesToTheLast", 63, 40, Qt::Key_End, Qt::NoModifier, "62", {Commit(62)}},
        KeyCase{"EndOnTheLastSendsNothing", 63, 62, Qt::Key_End, Qt::NoModifier, "62", {}},
        KeyCase{"EnterWithoutChangeStillCommits", 63, 9, Qt::Key_Return, Qt::NoModifier, "9", {Commit(9)}},
        KeyCase{"KeypadEnterCommits", 63, 9, Qt::Key_Enter, Qt::KeypadModifier, "9", {Commit(9)}},
        KeyCase{"CtrlPageUp", 63, 9, Qt::Key_PageUp, Qt::ControlModifier, "9", {StepRequest(-1, 10)}},
        KeyCase{"CtrlPageDown", 63, 9, Qt::Key_PageDown, Qt::ControlModifier, "9", {StepRequest(1, 10)}},
        KeyCase{"CtrlUp", 63, 9, Qt::Key_Up, Qt::ControlModifier, "9", {StepRequest(-1, 1)}},
        KeyCase{"CtrlDown", 63, 9, Qt::Key_Down, Qt::ControlModifier, "9", {StepRequest(1, 1)}},
        KeyCase{"CtrlHome", 63, 9, Qt::Key_Home, Qt::ControlModifier, "9", {StepRequest(-1, 0)}},
        KeyCase{"CtrlEnd", 63, 9, Qt::Key_End, Qt::ControlModifier, "9", {StepRequest(1, 0)}}),
    [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST_F(NumEditTest, TypedDigitsChangeTheValueWithoutCommitting)
{
    CNumEdit* field = MakeField(0, 1'024);
    // With the 0 selected, the first digit replaces it instead of being appended.
    field->selectAll();
    QTest::keyClicks(field, "512");
    EXPECT_EQ(field->text(), QStringLiteral("512"));
    EXPECT_EQ(field->Value(), 512);
    EXPECT_TRUE(SentMessages().empty());
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(SentMessages(), (std::vector<Sent>{Commit(512)}));
}

// The digit would make 63, one above the last value 62. Text and value both stay as they were.
TEST_F(NumEditTest, DigitGivingAValueOutOfRangeIsRefused)
{
    CNumEdit* field = MakeField(6, 63);
    QTest::keyClicks(field, "3");
    EXPECT_EQ(field->text(), QStringLiteral("6"));
    EXPECT_EQ(field->Value(), 6);
    EXPECT_TRUE(SentMessages().empty());
}

TEST_F(NumEditTest, LettersAreDropped)
{
    CNumEdit* field = MakeField(6, 63);
    QTest::keyClicks(field, "a-");
    EXPECT_EQ(field->text(), QStringLiteral("6"));
    EXPECT_EQ(field->Value(), 6);
}

// For this count the field accepts 8 characters, so it is the range that stops the seventh digit:
// 1,234,567 is above 999,999.
TEST_F(NumEditTest, TextNeverExceedsItsLimit)
{
    CNumEdit* field = MakeField(0, 1'000'000);
    field->selectAll();
    QTest::keyClicks(field, "1234567890");
    EXPECT_EQ(field->text(), QStringLiteral("123456"));  // "1234567" is out of range, the rest beyond the limit
    EXPECT_EQ(field->Value(), 123'456);
}

// The value follows the text on each Backspace: 123, 12, 1, and an empty field counts as 0.
TEST_F(NumEditTest, BackspaceReadsTheTextAgain)
{
    CNumEdit* field = MakeField(123, 1'024);
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(field->Value(), 12);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(field->text(), QString());
    EXPECT_EQ(field->Value(), 0);
}

// Delete and paste alter the text alone, so the field shows 92 while its value is still 12. Enter
// sends the value, not what the text reads.
TEST_F(NumEditTest, DeleteAndPasteDoNotReadTheTextAgain)
{
    CNumEdit* field = MakeField(12, 1'024);
    field->setCursorPosition(0);
    QTest::keyClick(field, Qt::Key_Delete);
    EXPECT_EQ(field->text(), QStringLiteral("2"));
    EXPECT_EQ(field->Value(), 12);
    QApplication::clipboard()->setText(QStringLiteral("9"));
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field->text(), QStringLiteral("92"));
    EXPECT_EQ(field->Value(), 12);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(SentMessages(), (std::vector<Sent>{Commit(12)}));
}

// Leaving the field commits what was typed. The second time nothing new has been typed, so the
// count of messages stays at 1.
TEST_F(NumEditTest, FocusLossCommitsATypedChangeOnce)
{
    CNumEdit* field = MakeField(5, 63);
    field->selectAll();
    QTest::keyClicks(field, "40");
    m_window->m_pOther->setFocus();
    EXPECT_EQ(SentMessages(), (std::vector<Sent>{Commit(40)}));
    field->setFocus();
    m_window->m_pOther->setFocus();
    EXPECT_EQ(SentMessages().size(), 1u);
}

// The Down key has already committed 6 by itself, and a step does not count as typing.
TEST_F(NumEditTest, FocusLossAfterStepsAloneCommitsNothingMore)
{
    CNumEdit* field = MakeField(5, 63);
    QTest::keyClick(field, Qt::Key_Down);
    m_window->m_pOther->setFocus();
    EXPECT_EQ(SentMessages(), (std::vector<Sent>{Commit(6)}));
}

// A count of 0 means there is no valid value: the field is disabled and blank, and stepping or
// jumping changes and sends nothing.
TEST_F(NumEditTest, UnusedFieldIsDisabledAndNeverSteps)
{
    CNumEdit* field = MakeField(0, 0);
    EXPECT_FALSE(field->isEnabled());
    EXPECT_EQ(field->text(), QString());
    EXPECT_EQ(field->maxLength(), 2);
    EXPECT_FALSE(field->Step(1, true, true));
    field->GoLast();
    field->GoFirst();
    EXPECT_EQ(field->text(), QString());
    EXPECT_TRUE(SentMessages().empty());
}

// The arguments are the amount, whether it is relative, and whether to send the commit. The result
// tells whether the step ran past an end: 60 + 10 does and gives 0, the absolute 20 does not.
TEST_F(NumEditTest, StepNotifiesOnlyWhenAsked)
{
    CNumEdit* field = MakeField(60, 63);
    EXPECT_TRUE(field->Step(10, true, false));
    EXPECT_EQ(field->text(), QStringLiteral("0"));
    EXPECT_TRUE(SentMessages().empty());
    EXPECT_FALSE(field->Step(20, false, true));
    EXPECT_EQ(SentMessages(), (std::vector<Sent>{Commit(20)}));
}

// The message holds only the low 32 bits: 4,294,967,301 - 4,294,967,296 = 5. The field itself
// keeps the whole number, which Value returns.
TEST_F(NumEditTest, CommitCarriesTheLowHalfOfALargeValue)
{
    CNumEdit* field = MakeField(0, 10'000'000'000LL);
    field->Step(4'294'967'301LL, false, true);
    EXPECT_EQ(field->Value(), 4'294'967'301LL);
    EXPECT_EQ(field->text(), QStringLiteral("4294967301"));
    EXPECT_EQ(SentMessages(), (std::vector<Sent>{Commit(5)}));
}

}  // namespace
