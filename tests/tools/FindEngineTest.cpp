// The find tool in a real sector view window over an image with planted occurrences: the
// selector opens the dialog, OK starts the search, each hit is shown and selected, "next"
// and "stop" steer it, and its end gives the window back. The dialog is answered by a timer,
// as a user would answer it.
#include "ToolViewTest.h"
#include "base/GenericClass.h"
#include "base/RegSave.h"
#include "base/TemplateDialog.h"
#include "tools/find/FindEdit.h"
#include "tools/find/FindEngine.h"
#include "view/HexEdit.h"
#include "view/HexLayout.h"
#include "view/NumEdit.h"
#include "view/ViewDisk.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <vector>
#include <memory>

namespace {

class FindEngineTest : public CToolViewTest
{
protected:
    void SetUp() override
    {
        CToolViewTest::SetUp();
        CRegSave settings;
        ASSERT_TRUE(settings.m_hKey);
        settings.m_hKey->clear();
        settings.WriteInt(QStringLiteral("Find.Dir"), 1);
        settings.WriteString(QStringLiteral("Search.Asc"), "needle");
        settings.WriteWideString(QStringLiteral("Search.Uni"), u"needle");
        MakeDiskImage({0});
        Plant(5, 100, QByteArray("Needle"));
        Plant(7, 33, QByteArray("n\0e\0e\0d\0L\0e\0", 12));
        Plant(150, 0, QByteArray("NEEDLE"));
        OpenView(0);
    }

    void Plant(std::uint64_t sector, int offset, const QByteArray& bytes)
    {
        QFile file(ImagePath());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(static_cast<qint64>(sector * 512 + offset)));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    QAbstractButton* Control(int id) const { return CTemplateDialog::Control<QAbstractButton>(m_view, id); }

    // Presses the find selector and answers the dialog with OK after `choose` set it up.
    void Search(const std::function<void(CFindEdit&)>& choose = {})
    {
        bool answered = false;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<CFindEdit*>(QApplication::activeModalWidget());
            if (!dialog || answered)
                return;
            answered = true;
            if (choose)
                choose(*dialog);
            QTest::mouseClick(CTemplateDialog::Control<QPushButton>(dialog, 1), Qt::LeftButton);
        });
        timer.start(20);
        QAbstractButton* selector = Control(CViewDisk::kFindSelector);
        ASSERT_NE(selector, nullptr);
        QTest::mouseClick(selector, Qt::LeftButton);
        EXPECT_TRUE(answered);
    }

    bool WaitUntil(const std::function<bool()>& condition)
    {
        for (int i = 0; i < 2000 && !condition(); ++i)
            QTest::qWait(10);
        return condition();
    }

    bool Searching() const { return !m_view->m_pSectorEdit->isEnabled(); }

    // The offsets of the dump's selected bytes.
    std::vector<int> Selected() const
    {
        std::vector<int> selected;
        for (int i = 0; i < m_view->m_pHexEdit->m_nDataSize; ++i)
            if (m_view->m_pHexEdit->m_pAttr[static_cast<std::size_t>(i)] & HexAttr::Selected)
                selected.push_back(i);
        return selected;
    }
    bool NextEnabled() const { return Control(CViewDisk::kNextButton)->isEnabled(); }

};

TEST_F(FindEngineTest, StepsFromHitToHitAndGivesTheWindowBackAtTheEnd)
{
    Search();
    QAbstractButton* selector = Control(CViewDisk::kFindSelector);
    // Each hit selects its occurrence: six bytes of 8-bit text, twelve of UTF-16.
    const struct { std::uint64_t sector; int caret; int selected; } hits[] = {{5, 100, 6}, {7, 33, 12}, {150, 0, 6}};
    for (const auto& hit : hits) {
        ASSERT_TRUE(WaitUntil([&] { return NextEnabled(); })) << hit.sector;
        ASSERT_TRUE(WaitForView(m_view));
        EXPECT_EQ(m_view->m_nSector, hit.sector);
        EXPECT_EQ(m_view->m_pHexEdit->m_nCaret, hit.caret);
        std::vector<int> expected(static_cast<std::size_t>(hit.selected));
        std::iota(expected.begin(), expected.end(), hit.caret);
        EXPECT_EQ(Selected(), expected) << hit.sector;
        EXPECT_TRUE(Searching());
        EXPECT_TRUE(Control(CViewDisk::kStopButton)->isEnabled());
        EXPECT_FALSE(selector->isEnabled());
        QTest::mouseClick(Control(CViewDisk::kNextButton), Qt::LeftButton);
        EXPECT_FALSE(NextEnabled());
    }
    ASSERT_TRUE(WaitUntil([&] { return !Searching(); }));
    ASSERT_TRUE(WaitForView(m_view));
    EXPECT_FALSE(Control(CViewDisk::kStopButton)->isEnabled());
    EXPECT_TRUE(selector->isEnabled());
    EXPECT_EQ(m_view->m_nSector, 150u);

    // The next search starts where the last one ended.
    Search();
    ASSERT_TRUE(WaitUntil([&] { return NextEnabled(); }));
    ASSERT_TRUE(WaitForView(m_view));
    EXPECT_EQ(m_view->m_nSector, 150u);
    QTest::mouseClick(Control(CViewDisk::kStopButton), Qt::LeftButton);
    EXPECT_FALSE(Searching());
    EXPECT_FALSE(NextEnabled());
    EXPECT_TRUE(selector->isEnabled());
}

TEST_F(FindEngineTest, ChoicesOfTheDialogShapeTheSearch)
{
    // This sector only: sector 150 alone, where "NEEDLE" matches without regard to case.
    m_view->GoToSector(150);
    m_view->ReadSector(0, 0);
    ASSERT_TRUE(WaitForView(m_view));
    Search([](CFindEdit& dialog) {
        QTest::mouseClick(CTemplateDialog::Control<QAbstractButton>(&dialog, CFindEdit::kThisSector), Qt::LeftButton,
                          {}, QPoint(4, 4));
    });
    ASSERT_TRUE(WaitUntil([&] { return NextEnabled() || !Searching(); }));
    EXPECT_TRUE(NextEnabled());
    ASSERT_TRUE(WaitForView(m_view));
    EXPECT_EQ(m_view->m_nSector, 150u);
    QTest::mouseClick(Control(CViewDisk::kNextButton), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !Searching(); }));

    Search([](CFindEdit& dialog) {
        QTest::mouseClick(CTemplateDialog::Control<QAbstractButton>(&dialog, CFindEdit::kCase), Qt::LeftButton, {},
                          QPoint(4, 4));
        QTest::mouseClick(CTemplateDialog::Control<QAbstractButton>(&dialog, CFindEdit::kDown), Qt::LeftButton, {},
                          QPoint(4, 4));
    });
    // Exact case, down from 150: "Needle", "needLe" and "NEEDLE" all differ from "needle".
    ASSERT_TRUE(WaitUntil([&] { return !Searching(); }));
    EXPECT_FALSE(NextEnabled());
}

TEST_F(FindEngineTest, ADriveThatCannotBeOpenedSaysSo)
{
    ASSERT_TRUE(QFile::remove(ImagePath()));
    CBoxAnswerer answerer({QMessageBox::Ok});
    Search();
    ASSERT_TRUE(WaitUntil([&] { return !answerer.SeenBoxes().empty(); }));
    EXPECT_EQ(answerer.SeenBoxes().front().text, QStringLiteral("Cannot open"));
    EXPECT_TRUE(Control(CViewDisk::kFindSelector)->isEnabled());
    EXPECT_FALSE(Searching());
}

}  // namespace
