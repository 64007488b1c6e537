// The tools as the program registers them in the sector view window: each selector gets its
// action and is enabled where its tool can act, and the copy tool puts the dump on the
// clipboard.
#include "ToolViewTest.h"

#include "base/GenericClass.h"
#include "base/TemplateDialog.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class ViewToolSetTest : public CToolViewTest
{
};

TEST_F(ViewToolSetTest, RegisteredToolsBindTheirSelectorsAndEnableThemWhereTheyCanAct)
{
    OpenView({0}, 0);
    ASSERT_FALSE(HasFatalFailure());
    struct Selector { int id; bool enabled; };
    // The record information needs a record in the sector shown; sector 0 holds none.
    const Selector selectors[] = {
        {CViewDisk::kSaveSelector, true},
        {CViewDisk::kPrintSelector, true},
        {CViewDisk::kCopySelector, true},
        {CViewDisk::kFindSelector, true},
        {CViewDisk::kInfoSelector, false},
    };
    for (const Selector& selector : selectors) {
        auto* button = CTemplateDialog::Control<CSelectorButton>(m_view, selector.id);
        ASSERT_NE(button, nullptr) << selector.id;
        EXPECT_EQ(button->isEnabled(), selector.enabled) << selector.id;
        EXPECT_NE(m_view->ToolAction(selector.id), nullptr) << selector.id;
    }
    auto* recordName = CTemplateDialog::Control<QLabel>(m_view, CViewDisk::kRecordName);
    ASSERT_TRUE(recordName);
    EXPECT_EQ(recordName->text(), QString());
}

TEST_F(ViewToolSetTest, CopySelectorPutsTheDumpOnTheClipboard)
{
    OpenView({0}, 0);
    ASSERT_FALSE(HasFatalFailure());
    QApplication::clipboard()->clear();
    auto* copy = CTemplateDialog::Control<CSelectorButton>(m_view, CViewDisk::kCopySelector);
    ASSERT_TRUE(copy);
    QTest::mouseClick(copy, Qt::LeftButton);
    const QStringList lines = QApplication::clipboard()->text().split(QStringLiteral("\r\n"));
    ASSERT_GE(lines.size(), 32);
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("00010-00016\t10 11 12 13"))) << lines[1].toStdString();
    EXPECT_TRUE(copy->isEnabled());
}

}  // namespace
