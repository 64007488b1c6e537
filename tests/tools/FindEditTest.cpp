// The find dialog and its search text field as the user meets them: real widgets from the
// FINDEDIT template, typed into and clicked with QTest, their settings read back from the
// store.
#include "support/LanguageGuard.h"
#include "base/RegSave.h"
#include "base/TemplateDialog.h"
#include "support/WidgetTestSupport.h"
#include "tools/find/FindEdit.h"
#include "tools/find/UniEdit.h"

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QKeyEvent>
#include <QAccessible>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Opens live find dialogs, sends them synthetic mouse and key events, and checks the widgets, the
// dialog's members and the values left in the settings store. The fixture clears the store before
// a test, so the first dialog opened shows defaults, and later dialogs in the same test show what
// earlier ones kept. The dialog tests click options by control id, while UniEditTest sets the
// modes on the pattern field directly. There the text shown is checked against Patterns(), which
// holds the same pattern in an 8-bit and a UTF-16 form that must stay in step.
constexpr std::uint8_t kNtfs = 7;
constexpr std::uint8_t kFat = 1;

class FindEditTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The application object has to exist before a widget is made. The store is cleared next,
        // because a dialog takes its options and pattern from it when it opens.
        EnsureApplication();
        CRegSave settings;
        if (settings.m_hKey)
            settings.m_hKey->clear();
    }

    // Shows the dialog without running a modal loop, so the test keeps control and can send events
    // itself. The dialog has no parent, which leaves the returned pointer as its owner.
    std::unique_ptr<CFindEdit> Open(std::uint8_t kind = kNtfs)
    {
        auto dialog = std::make_unique<CFindEdit>(nullptr, QStringLiteral("/dev/loop7p1"), kind);
        dialog->show();
        return dialog;
    }

    static QAbstractButton* Button(CFindEdit& dialog, int id)
    {
        return CTemplateDialog::Control<QAbstractButton>(&dialog, id);
    }

    static void Click(CFindEdit& dialog, int id)
    {
        QAbstractButton* button = Button(dialog, id);
        // A fatal assertion leaves only this helper, not the test that called it; the test goes on
        // with the click not made.
        ASSERT_NE(button, nullptr) << id;
        // Clicks near the left edge at half height, where the indicator or the start of the label
        // is. Qt ignores clicks on a check box or radio button outside that area, so the centre of
        // a wide control with a short label could miss.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(4, button->height() / 2));
    }

    static QString Stored(const char* name)
    {
        // A fresh settings object is opened for each lookup. A missing value and an absent store
        // both come back as an empty string, and numbers come back as text, such as "-1".
        CRegSave settings;
        return settings.m_hKey ? settings.m_hKey->value(QLatin1String(name)).toString() : QString();
    }

    // Types each character as the keyboard would deliver it (QTest's own key clicks know
    // only ASCII).
    static void Type(QWidget* field, const QString& keys)
    {
        for (QChar c : keys) {
            // Qt's key codes for ASCII letters and digits equal their uppercase character codes,
            // so 'a' gives 0x41. For the rest, such as an accented letter or a full stop, the key
            // is unknown and only the event's text carries the character.
            const int key = c.isLetterOrNumber() && c.unicode() < 128 ? c.toUpper().unicode()
                : c == QLatin1Char(' ') ? int{Qt::Key_Space} : int{Qt::Key_unknown};
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
            // sendEvent delivers at once and doesn't take ownership, so an event on the stack will
            // do and the field has handled the key when the call returns.
            QApplication::sendEvent(field, &press);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
            QApplication::sendEvent(field, &release);
        }
    }
};

TEST_F(FindEditTest, FirstRunShowsTheDefaults)
{
    auto dialog = Open();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("/dev/loop7p1"));
    EXPECT_TRUE(Button(*dialog, CFindEdit::kThisSector)->isChecked());
    EXPECT_TRUE(Button(*dialog, CFindEdit::kData)->isChecked());
    // State 2 is the grey, partly checked one and stands for both text forms, as the label on the
    // next line shows.
    EXPECT_EQ(CFindEdit::CheckState(Button(*dialog, CFindEdit::kTextMode)), 2);
    EXPECT_EQ(Button(*dialog, CFindEdit::kTextMode)->text(), QStringLiteral("Asc&ii/Unicode"));
    EXPECT_TRUE(Button(*dialog, CFindEdit::kCase)->isChecked());
    EXPECT_EQ(Button(*dialog, CFindEdit::kCase)->text(), QStringLiteral("U&pper/Lower"));
    EXPECT_FALSE(Button(*dialog, CFindEdit::kHexa)->isChecked());
    EXPECT_EQ(Button(*dialog, CFindEdit::kRecordFilter)->text(), QStringLiteral("A&ny"));
    EXPECT_EQ(Button(*dialog, CFindEdit::kIndexRecords)->text(), QStringLiteral("Inde&x"));
    auto* cancel = CTemplateDialog::Control<QPushButton>(dialog.get(), 2);
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(cancel->isDefault());
    // QApplication reports no focus widget while the window isn't active, which depends on the
    // platform the tests run on. The dialog's own focus widget is the fallback.
    EXPECT_EQ(QApplication::focusWidget() ? QApplication::focusWidget() : dialog->focusWidget(),
              static_cast<QWidget*>(dialog->m_pUniEdit));
}

// A screen reader hears what the dialog is and which device it searches, in the program's
// language, and each option with the role it is drawn with.
TEST_F(FindEditTest, ScreenReadersHearTheDialogsPurposeAndTheRadioButtonsAsSuch)
{
    for (const auto& [language, name] : {std::pair{Language::English, "Find /dev/loop7p1"},
                                         std::pair{Language::French, "Recherche /dev/loop7p1"}}) {
        // Declared before the dialog, so the language is set when the dialog builds its texts and
        // the guard outlives it. Each pass needs a new dialog.
        const CLanguageGuard guard(language);
        auto dialog = Open();
        // The title is the bare device path in both languages; only the accessible name carries
        // the translated word in front of it.
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("/dev/loop7p1"));
        EXPECT_EQ(QAccessible::queryAccessibleInterface(dialog.get())->text(QAccessible::Name), QLatin1String(name));
        for (int id : {CFindEdit::kData, CFindEdit::kIndexRecords, CFindEdit::kDown, CFindEdit::kUp,
                       CFindEdit::kThisSector})
            EXPECT_EQ(QAccessible::queryAccessibleInterface(Button(*dialog, id))->role(), QAccessible::RadioButton) << id;
        for (int id : {CFindEdit::kHexa, CFindEdit::kCase, CFindEdit::kTextMode})
            EXPECT_EQ(QAccessible::queryAccessibleInterface(Button(*dialog, id))->role(), QAccessible::CheckBox) << id;
    }
}

TEST_F(FindEditTest, LabelsFollowTheCheckStatesAndRecordChoicesDisableThePatternControls)
{
    auto dialog = Open();
    // Indexed by the check state, which is also the value of m_nTextMode: 0 is 8-bit, 1 is UTF-16,
    // 2 is both.
    const char* textLabels[] = {"Asc&ii", "Un&icode", "Asc&ii/Unicode"};
    // From grey (both) a click goes to unchecked, then checked, then grey again.
    for (int expected : {0, 1, 2}) {
        Click(*dialog, CFindEdit::kTextMode);
        EXPECT_EQ(dialog->m_nTextMode, expected);
        EXPECT_EQ(Button(*dialog, CFindEdit::kTextMode)->text(), QString::fromUtf8(textLabels[expected]));
    }
    // The filter starts at 0, so three clicks give 1, 2 and 0 again. The label array is indexed by
    // that value.
    const char* filterLabels[] = {"A&ny", "&File", "&Directory"};
    for (int expected : {1, 2, 0}) {
        Click(*dialog, CFindEdit::kRecordFilter);
        EXPECT_EQ(dialog->m_nRecordFilter, expected);
        EXPECT_EQ(Button(*dialog, CFindEdit::kRecordFilter)->text(), QString::fromUtf8(filterLabels[expected]));
    }
    Click(*dialog, CFindEdit::kCase);
    EXPECT_EQ(dialog->m_nCaseMode, 0);
    EXPECT_EQ(Button(*dialog, CFindEdit::kCase)->text(), QStringLiteral("A&s this"));

    // The controls that mean something only for a data search. Choosing a record search must
    // disable them all, and going back to data must enable them all again.
    const int patternControls[] = {CFindEdit::kPattern, CFindEdit::kHexa, CFindEdit::kTextMode, CFindEdit::kCase,
                                   CFindEdit::kRecordFilter, CFindEdit::kThisSector};
    for (int records : {int(CFindEdit::kFileRecords), int(CFindEdit::kIndexRecords)}) {
        Click(*dialog, records);
        EXPECT_EQ(dialog->m_nSearchType, records == CFindEdit::kFileRecords ? 1 : 2);
        for (int id : patternControls)
            EXPECT_FALSE(CTemplateDialog::Control(dialog.get(), id)->isEnabled()) << id;
        // The option keeps its check while disabled, so the earlier choice is still there when the
        // user returns to a data search.
        EXPECT_TRUE(Button(*dialog, CFindEdit::kThisSector)->isChecked());
        EXPECT_TRUE(Button(*dialog, CFindEdit::kUp)->isEnabled());
        EXPECT_TRUE(Button(*dialog, CFindEdit::kDown)->isEnabled());
    }
    Click(*dialog, CFindEdit::kData);
    EXPECT_EQ(dialog->m_nSearchType, 0);
    for (int id : patternControls)
        EXPECT_TRUE(CTemplateDialog::Control(dialog.get(), id)->isEnabled()) << id;
}

TEST_F(FindEditTest, RecordOptionsAreOfferedOnNtfsOnly)
{
    {
        // Stores choices that belong to NTFS before the dialog opens, to show that a dialog for
        // another file system overrides remembered values instead of showing them on disabled
        // controls.
        CRegSave settings;
        settings.WriteInt(QStringLiteral("Find.Fil"), 1);
        settings.WriteInt(QStringLiteral("Find.Typ"), 1);
    }
    auto dialog = Open(kFat);
    for (int id : {int(CFindEdit::kFileRecords), int(CFindEdit::kIndexRecords), int(CFindEdit::kRecordFilter)})
        EXPECT_FALSE(CTemplateDialog::Control(dialog.get(), id)->isEnabled()) << id;
    EXPECT_EQ(dialog->m_nSearchType, 0);
    EXPECT_EQ(dialog->m_nRecordFilter, 0);
    EXPECT_TRUE(Button(*dialog, CFindEdit::kData)->isChecked());
    // The first click lands on a disabled button and changes nothing. The second goes through the
    // data choice, which enables the record filter on NTFS but must leave it disabled here.
    Click(*dialog, CFindEdit::kFileRecords);
    Click(*dialog, CFindEdit::kData);
    EXPECT_FALSE(CTemplateDialog::Control(dialog.get(), CFindEdit::kRecordFilter)->isEnabled());
    // Saving writes the values in force, so the stored 1s from above are replaced by 0.
    dialog->SaveOptions();
    EXPECT_EQ(Stored("Find.Fil"), QStringLiteral("0"));
    EXPECT_EQ(Stored("Find.Typ"), QStringLiteral("0"));
}

TEST_F(FindEditTest, OptionsAreSavedAfterOkOnlyAndThePatternAlways)
{
    {
        auto dialog = Open();
        Click(*dialog, CFindEdit::kDown);
        Click(*dialog, CFindEdit::kIndexRecords);
        // Called directly, without pressing OK: the options reach the store through this call, not
        // through closing the dialog.
        dialog->SaveOptions();
    }
    EXPECT_EQ(Stored("Find.Dir"), QStringLiteral("-1"));
    EXPECT_EQ(Stored("Find.Typ"), QStringLiteral("2"));
    {
        // Cancel: options changed, not saved; the pattern typed is kept.
        auto dialog = Open();
        EXPECT_TRUE(Button(*dialog, CFindEdit::kDown)->isChecked());
        EXPECT_TRUE(Button(*dialog, CFindEdit::kIndexRecords)->isChecked());
        Click(*dialog, CFindEdit::kData);
        Click(*dialog, CFindEdit::kUp);
        Type(dialog->m_pUniEdit, QStringLiteral("lost.txt"));
        dialog->reject();
    }
    auto dialog = Open();
    // Direction and type are those of the first dialog, because the second was rejected without
    // SaveOptions. The text comes from the second: eight characters, so eight bytes in the 8-bit
    // form.
    EXPECT_EQ(dialog->m_nDirection, -1);
    EXPECT_EQ(dialog->m_nSearchType, 2);
    EXPECT_EQ(dialog->m_pUniEdit->text(), QStringLiteral("lost.txt"));
    EXPECT_EQ(dialog->m_pUniEdit->Patterns().asciiLength, 8);
}

class UniEditTest : public FindEditTest
{
protected:
    // The field in a dialog of its own, in `textMode` (0 8-bit, 1 UTF-16) and hex input.
    std::unique_ptr<CFindEdit> Field(int textMode, int hexInput)
    {
        // Runs again here because a test may ask for several fields, and an earlier dialog may
        // have left its pattern in the store. It has to come before Open, which reads the pattern
        // back.
        SetUp();  // no remembered pattern
        auto dialog = Open();
        dialog->m_pUniEdit->SetHexInput(hexInput);
        dialog->m_pUniEdit->SetTextMode(textMode);
        dialog->m_pUniEdit->setFocus();
        return dialog;
    }
};

TEST_F(UniEditTest, HexInputGroupsDigitsAndKeepsBothFormsInStep)
{
    struct Case
    {
        int textMode;
        const char* keys;
        const char* shown;
        std::u16string unicode;
        std::string ascii;
    };
    // In mode 0 two digits make a value, so 4142 gives the bytes 41 and 42. In mode 1 four digits
    // make one, so the same keys give the single unit U+4142, which has no 8-bit form and becomes
    // '?'. Digits that don't complete a value are shown but not part of the pattern: 414 shows "41
    // 4" and yields only "A".
    const Case cases[] = {
        {0, "4142", "41 42", u"AB", "AB"},
        {1, "4142", "4142", u"\x4142", "?"},
        {0, "414", "41 4", u"A", "A"},
        {0, "4g 1", "41", u"A", "A"},  // g and the space beep and change nothing
        {1, "00e9d", "00E9 D", u"\u00E9", "\xE9"},
        {0, "c9ff", "C9 FF", u"\u00C9\u00FF", "\xC9\xFF"},
    };
    for (const Case& c : cases) {
        auto dialog = Field(c.textMode, 1);
        CUniEdit* field = dialog->m_pUniEdit;
        Type(field, QString::fromLatin1(c.keys));
        EXPECT_EQ(field->text(), QString::fromLatin1(c.shown)) << c.keys;
        const CSearchPatterns& patterns = field->Patterns();
        // Built from pointer and length, so values left in the buffer beyond the current length
        // don't enter the comparison.
        EXPECT_EQ(std::u16string(patterns.unicode.data(), patterns.unicodeLength), c.unicode) << c.keys;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(patterns.ascii.data()), patterns.asciiLength), c.ascii)
            << c.keys;
        // Both forms hold one entry per value, even where the 8-bit one is only the substitute
        // '?'.
        EXPECT_EQ(patterns.asciiLength, patterns.unicodeLength) << c.keys;
    }
}

TEST_F(UniEditTest, TheCaretStaysOnItsDigitsWhenTheGroupsMove)
{
    auto dialog = Field(0, 1);
    CUniEdit* field = dialog->m_pUniEdit;
    Type(field, QStringLiteral("4142"));
    field->setCursorPosition(2);  // 41|_42
    Type(field, QStringLiteral("4"));
    // The digits are now 4 1 4 4 2 and are grouped afresh from the left. The new digit is the
    // third, at position 3 behind the space, so the caret belongs at 4, not at 3 where counting
    // characters would put it.
    EXPECT_EQ(field->text(), QStringLiteral("41 44 2"));
    EXPECT_EQ(field->cursorPosition(), 4);  // after the digit typed
    // Removes the third digit again; the remaining 4142 regroups into two full values.
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(field->text(), QStringLiteral("41 42"));
    EXPECT_EQ(field->Patterns().asciiLength, 2);
}

TEST_F(UniEditTest, EmptyingTheHexadecimalFieldLeavesAnEmptyPattern)
{
    // As a user does it: tick Hexa, type 41 42, Backspace until nothing is left, and more;
    // in each text mode of the dialog.
    auto dialog = Open();
    Click(*dialog, CFindEdit::kHexa);
    CUniEdit* field = dialog->m_pUniEdit;
    // The dialog starts in mode 2 and each round ends with a click on the mode box, so the rounds
    // run in modes 2, 0 and 1.
    for (int round = 0; round < 3; ++round) {
        const int textMode = dialog->m_nTextMode;
        const int digitsPerValue = textMode == 0 ? 2 : 4;
        // The click that ended the previous round may have moved the focus to the check box.
        field->setFocus();
        Type(field, QStringLiteral("4142"));
        // Four digits make two values of two digits or one value of four.
        ASSERT_EQ(field->Patterns().asciiLength, 4 / digitsPerValue) << textMode;
        // Four digits are there to delete, shown as at most five characters, so the last presses
        // meet an empty field and must do nothing.
        for (int i = 0; i < 7; ++i)
            QTest::keyClick(field, Qt::Key_Backspace);
        EXPECT_EQ(field->text(), QString()) << textMode;
        EXPECT_EQ(field->Patterns().asciiLength, 0) << textMode;
        EXPECT_EQ(field->Patterns().unicodeLength, 0) << textMode;
        Click(*dialog, CFindEdit::kTextMode);
        EXPECT_NE(dialog->m_nTextMode, textMode);
    }
}

TEST_F(UniEditTest, SwitchingModesShowsTheOtherForm)
{
    auto dialog = Field(0, 0);
    CUniEdit* field = dialog->m_pUniEdit;
    Type(field, QStringLiteral("AB"));
    field->SetHexInput(1);
    EXPECT_EQ(field->text(), QStringLiteral("41 42"));
    field->SetTextMode(1);
    EXPECT_EQ(field->text(), QStringLiteral("0041 0042"));
    // The limits correspond to 30 values: 30 times four digits and a separator is 150, 30 times
    // two digits and a separator is 90, and plain text takes 30.
    EXPECT_EQ(field->maxLength(), 150);
    field->SetTextMode(0);
    EXPECT_EQ(field->maxLength(), 90);
    field->SetHexInput(0);
    EXPECT_EQ(field->text(), QStringLiteral("AB"));
    EXPECT_EQ(field->maxLength(), 30);
}

TEST_F(UniEditTest, TextBeyondThirtyCharactersAndTheCodePageIsDropped)
{
    auto dialog = Field(0, 0);
    CUniEdit* field = dialog->m_pUniEdit;
    Type(field, QString(30, QLatin1Char('x')));
    field->setCursorPosition(10);
    // The field is full, so the key must be refused without pushing out the last character or
    // moving the caret.
    Type(field, QStringLiteral("y"));
    EXPECT_EQ(field->text(), QString(30, QLatin1Char('x')));
    EXPECT_EQ(field->cursorPosition(), 10);

    // A letter without a Windows-1252 form shows as its substitute in the 8-bit form only.
    auto unicodeDialog = Field(1, 0);
    CUniEdit* unicodeField = unicodeDialog->m_pUniEdit;
    Type(unicodeField, QStringLiteral("\u03A9m"));
    EXPECT_EQ(unicodeField->text(), QStringLiteral("\u03A9m"));
    EXPECT_EQ(unicodeField->Patterns().ascii[0], '?');
    // The text is now shown from the 8-bit form, where the omega is already '?'.
    unicodeField->SetTextMode(0);
    EXPECT_EQ(unicodeField->text(), QStringLiteral("?m"));
}

TEST_F(UniEditTest, DeletingWithoutTypingKeepsThePatternsInStep)
{
    auto dialog = Field(1, 0);
    CUniEdit* field = dialog->m_pUniEdit;
    Type(field, QStringLiteral("abc"));
    field->setCursorPosition(0);
    // Delete removes a character without entering one, so the patterns must follow changes of the
    // text and not only typed characters.
    QTest::keyClick(field, Qt::Key_Delete);
    EXPECT_EQ(field->Patterns().unicodeLength, 2);
    EXPECT_EQ(field->Patterns().ascii[0], 'b');
}

TEST_F(UniEditTest, ATwentyCharacterUnicodePatternComesBackInBothForms)
{
    const QString pattern = QStringLiteral("\u00E9t\u00E9 \u00C0 la plage \u0153ufs!");
    // The checks below rely on this length, and on the ligature standing at index 15.
    ASSERT_EQ(pattern.size(), 20);
    {
        auto dialog = Field(1, 0);
        Type(dialog->m_pUniEdit, pattern);
        dialog->reject();
    }
    // Uses Open and not Field, which would clear the store and the pattern with it.
    auto dialog = Open();
    const CSearchPatterns& patterns = dialog->m_pUniEdit->Patterns();
    EXPECT_EQ(dialog->m_pUniEdit->text(), pattern);
    EXPECT_EQ(patterns.unicodeLength, 20);
    EXPECT_EQ(patterns.asciiLength, 20);
    // The accented letter is one byte, not a UTF-8 pair. The 0x9C below tells Windows-1252 from
    // Latin-1, which has no such ligature.
    EXPECT_EQ(patterns.ascii[0], 0xE9);
    EXPECT_EQ(patterns.ascii[15], 0x9C);  // œ in Windows-1252
}

}  // namespace
