// The fixture of the tool tests that run on a real sector view window: a hard disk image
// of 20 cylinders, 16 heads and 63 sectors (patterned where asked), its window open on
// the sector asked for, closed again without writing anything.
#pragma once

#include "tools/ViewToolSet.h"

#include "view/ViewDisk.h"
#include "view/ViewDiskSupport.h"

#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

class CToolViewTest : public testing::Test
{
protected:
    static constexpr CSectorGeometry kHardDisk{63, 16, 20};
    static constexpr std::uint64_t kSectors = 20'160;

    static void SetUpTestSuite()
    {
        CViewDisk::InstallViewFactory();
        RegisterViewTools();
    }

    // Opens the window on an image whose sectors `patterned` carry the test pattern, and
    // shows sector `shown` once it has been read.
    void OpenView(const std::vector<std::uint64_t>& patterned, std::uint64_t shown)
    {
        ASSERT_TRUE(m_dir.isValid());
        const QString image = m_dir.filePath(QStringLiteral("disk.img"));
        ASSERT_TRUE(MakeImage(image, kSectors, patterned));
        CTestDisk::Description description;
        description.source.path = image.toStdString();
        description.geometry = kHardDisk;
        m_main.show();
        m_disk = std::make_unique<CTestDisk>(&m_main, description);
        m_disk->EnableSelector(false);
        m_view = new CViewDisk(&m_main, m_disk.get());
        m_disk->m_pView = m_view;
        ASSERT_TRUE(m_view->IsOpen());
        ASSERT_TRUE(QTest::qWaitFor([this] { return !m_view->IsPending(); }, 20000));
        if (shown != 0) {
            m_view->GoToSector(shown);
            m_view->ReadSector(0, 0);
            ASSERT_TRUE(QTest::qWaitFor([this] { return !m_view->IsPending(); }, 20000));
        }
        m_view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_view));
    }

    void TearDown() override
    {
        // A window left with changes is closed without writing them.
        CBoxAnswerer decline({QMessageBox::No, QMessageBox::No});
        delete m_view.data();
        m_disk.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::vector<std::uint8_t> Shown() const
    {
        return std::vector<std::uint8_t>(m_view->m_pBuffer, m_view->m_pBuffer + m_view->m_nSectorSize);
    }

    QTemporaryDir m_dir;
    CMainWindowDouble m_main;
    std::unique_ptr<CTestDisk> m_disk;
    QPointer<CViewDisk> m_view;
};
