// The fixture of the tool tests that run on a real sector view window with its tools: a
// hard disk image of 20 cylinders, 16 heads and 63 sectors (patterned where asked), its
// window open on the sector asked for, closed again without writing anything.
#pragma once

#include "tools/ViewToolSet.h"

#include "view/ViewDisk.h"
#include "view/ViewDiskSupport.h"
#include "view/ViewWindowTest.h"

#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

class CToolViewTest : public CViewWindowTest<RegisterViewTools>
{
protected:
    static constexpr CSectorGeometry kHardDisk{63, 16, 20};
    static constexpr std::uint64_t kSectors = 20'160;

    QString ImagePath() const { return m_dir.filePath(QStringLiteral("disk.img")); }

    // Makes the image, its sectors `patterned` carrying the test pattern, the others zeros.
    void MakeDiskImage(const std::vector<std::uint64_t>& patterned)
    {
        ASSERT_TRUE(MakeImage(ImagePath(), kSectors, patterned));
    }

    // Makes the image and opens the window on it, showing sector `shown` once read.
    void OpenView(const std::vector<std::uint64_t>& patterned, std::uint64_t shown)
    {
        MakeDiskImage(patterned);
        OpenView(shown);
    }

    // Opens the window on the drive `description`, as its selector does, once its first
    // sector is read.
    void OpenDrive(const CTestDisk::Description& description)
    {
        m_main.show();
        m_disk = std::make_unique<CTestDisk>(&m_main, description);
        m_disk->EnableSelector(false);
        m_view = new CViewDisk(&m_main, m_disk.get());
        m_disk->m_pView = m_view;
        ASSERT_TRUE(m_view->IsOpen());
        m_view->m_strLogSocket = m_log->Path();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !m_view->IsPending(); }, 20000));
    }

    // Opens the window on the image made, showing sector `shown` once read.
    void OpenView(std::uint64_t shown)
    {
        CTestDisk::Description description;
        description.source.path = ImagePath().toStdString();
        description.geometry = kHardDisk;
        OpenDrive(description);
        if (HasFatalFailure())
            return;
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

    CMainWindowDouble m_main;
    std::unique_ptr<CTestDisk> m_disk;
    QPointer<CViewDisk> m_view;
};
