// The fixture of tests over the drives of images they attach: English texts, no image of
// another test attached before or after, and a temporary folder of the test's own.
#pragma once

#include "base/Resources.h"
#include "base/TemplateDialog.h"
#include "platform/DriveMap.h"

#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <string>

// While it lives, the drive map sees a machine without drives of its own: only what the test
// attaches has a position, so every other position is absent whatever the machine has.
class CMachineWithoutDrives
{
public:
    CMachineWithoutDrives() { CDriveMap::SetMachineRoot(m_root.path().toStdString()); }
    ~CMachineWithoutDrives() { CDriveMap::SetMachineRoot(std::string()); }
    CMachineWithoutDrives(const CMachineWithoutDrives&) = delete;
    CMachineWithoutDrives& operator=(const CMachineWithoutDrives&) = delete;

private:
    QTemporaryDir m_root;
};

class CDriveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CResources::SetLanguage(Language::English);
        CDriveMap::DetachAll();
        ASSERT_TRUE(m_dir.isValid());
    }

    void TearDown() override
    {
        CDriveMap::DetachAll();
        CResources::SetLanguage(Language::English);
    }

    QTemporaryDir m_dir;
};

// The same with a main window built from the "main" template, where the drives put their
// selectors.
class CDriveWindowTest : public CDriveTest
{
protected:
    void SetUp() override
    {
        CDriveTest::SetUp();
        m_window = std::make_unique<QWidget>();
        ASSERT_TRUE(CTemplateDialog::Build(m_window.get(), QStringLiteral("main")));
    }

    std::unique_ptr<QWidget> m_window;
};
