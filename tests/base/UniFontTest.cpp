// The Unicode display font and the UTF-16 list box: which face is chosen, when the user is
// warned, and a real list built from a template keeping and drawing letters beyond the
// 8-bit code page.
#include "base/DialogTemplate.h"
#include "base/TemplateDialog.h"
#include "base/UniFont.h"
#include "base/UniList.h"
#include "support/WidgetTestSupport.h"

#include <QAccessible>
#include <QDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

constexpr int kListId = 2802;

const char* const kTemplate = R"({
  "name": "TEST", "caption": "Test", "font": {"face": "Helv", "points": 8},
  "x": 0, "y": 0, "width": 200, "height": 80, "style": ["popup", "caption", "sysmenu"],
  "controls": [
    {"id": 2802, "kind": "listbox", "text": "", "x": 4, "y": 4, "width": 150, "height": 60, "style": ["tabstop"]}
  ]})";

TEST(UniFont, ChoosesTheConfiguredFileFirstThenThePreferredSystemFaces)
{
    const QStringList system = {"Courier", "dejavu sans", "Noto Sans"};
    // A configured family wins although the system list does not contain it.
    EXPECT_EQ(CUniFont::ChooseFamily({"My Unicode"}, system), QString("My Unicode"));
    // Noto Sans comes last in the system list and is still chosen, so the position in that list
    // does not decide.
    EXPECT_EQ(CUniFont::ChooseFamily({}, system), QString("Noto Sans"));
    EXPECT_EQ(CUniFont::ChooseFamily({}, {"DejaVu Sans"}), QString("DejaVu Sans"));
    // With no preferred face installed the result is empty, and no arbitrary system font is
    // substituted.
    EXPECT_EQ(CUniFont::ChooseFamily({}, {"Courier", "Helvetica"}), std::nullopt);
}

TEST(UniFont, WarnsOncePerRunUnlessFontWarnSaysOtherwise)
{
    struct Case { std::optional<int> fontWarn; bool shown; bool due; };
    // An unset value behaves like 1: the warning is due until it has been shown. The values 0 and
    // 2 suppress it even the first time.
    const Case cases[] = {
        {std::nullopt, false, true}, {1, false, true}, {0, false, false}, {2, false, false},
        {std::nullopt, true, false}, {1, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CUniFont::WarningDue(c.fontWarn, c.shown), c.due)
            << "Font.Warn " << (c.fontWarn ? *c.fontWarn : -1) << " shown " << c.shown;
}

TEST(UniList, TakesTheTemplatePlaceAndKeepsUtf16Items)
{
    EnsureApplication();
    const auto parsed = CDialogTemplate::Parse(kTemplate);
    ASSERT_TRUE(parsed);
    QDialog dialog;
    CTemplateDialog::Build(&dialog, *parsed);
    // The place is read before the list is made, because CUniList takes over the control and the
    // id then leads to the list itself.
    const QRect place = CTemplateDialog::Control(&dialog, kListId)->geometry();

    // Created with new because the dialog becomes its parent and deletes it.
    auto* list = new CUniList(&dialog, kListId);
    EXPECT_EQ(CTemplateDialog::Control(&dialog, kListId), list);
    EXPECT_EQ(list->parentWidget(), &dialog);
    EXPECT_EQ(list->geometry(), place);

    const std::u16string name = u"Ωmega Жук ſ 日本 €";
    // AddStringW returns the index of the new row, so the first item gives 0 and the second 1.
    EXPECT_EQ(list->AddStringW(u"$MFT"), 0);
    EXPECT_EQ(list->AddStringW(name), 1);
    EXPECT_EQ(list->GetTextW(1), name);
    // Row 2 does not exist; an index past the end yields an empty string.
    EXPECT_EQ(list->GetTextW(2), std::u16string());

    ASSERT_TRUE(list->m_pFont);
    // The font depends on the machine, so the storage checks come before this point and still
    // count when the drawing checks are skipped.
    if (!list->m_pFont->m_bLoaded)
        GTEST_SKIP() << "no Unicode face on this machine (fonts-dejavu-core draws these letters)";
    const QFontMetrics metrics(list->font());
    for (char16_t letter : {u'Ω', u'Ж', u'ſ'})
        EXPECT_TRUE(metrics.inFont(QChar(letter))) << "U+" << std::hex << int(letter);
    // QFontInfo reports the font actually in use, not the one requested, so this checks the real
    // size in pixels.
    EXPECT_EQ(QFontInfo(list->font()).pixelSize(), 15);
}

// Screen readers meet the rows as list items named by their text, selected by moving to
// them: a row offers no action (no Toggle) of its own.
TEST(UniList, RowsAreNamedListItemsWithoutAToggleAction)
{
    EnsureApplication();
    const auto parsed = CDialogTemplate::Parse(kTemplate);
    ASSERT_TRUE(parsed);
    QDialog dialog;
    CTemplateDialog::Build(&dialog, *parsed);
    auto* list = new CUniList(&dialog, kListId);
    list->AddStringW(u"$MFT");
    list->AddStringW(u"Ωmega");
    dialog.show();
    list->setFocus();
    // Makes the second row current, which also selects it; the loop expects the selected state on
    // row 1 alone.
    list->setCurrentRow(1);

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::List);
    // Fatal on a mismatch, because the loop below asks for children 0 and 1.
    ASSERT_EQ(accessible->childCount(), 2);
    for (int row = 0; row < 2; ++row) {
        QAccessibleInterface* item = accessible->child(row);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->role(), QAccessible::ListItem);
        EXPECT_EQ(item->text(QAccessible::Name), list->item(row)->text());
        EXPECT_EQ(item->actionInterface(), nullptr);
        EXPECT_EQ(item->parent(), accessible);
        EXPECT_EQ(accessible->indexOfChild(item), row);
        EXPECT_EQ(item->state().selected, row == 1);
    }
    // Asking twice must give the same interface object, not a new one per call, since a client may
    // compare or keep the pointers.
    EXPECT_EQ(accessible->child(1), accessible->child(1));
}

TEST(UniList, WithoutItsControlHasNoPlaceButStillMakesItsFont)
{
    EnsureApplication();
    QDialog dialog;
    // The dialog has no controls, so the list gets no parent. Nothing else owns it, and it can
    // live on the stack, unlike the lists in the tests above.
    CUniList list(&dialog, kListId);
    EXPECT_EQ(list.parentWidget(), nullptr);
    EXPECT_TRUE(list.m_pFont);
    EXPECT_EQ(list.AddStringW(u"é"), 0);
}

}  // namespace
