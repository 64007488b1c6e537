// The fixture of tests that open sector view windows: English texts, the window factory the
// drives open their windows with and, for the tests of the tools, the windows' tools
// (`RegisterTools`: RegisterViewTools of the tools as the program installs them at start;
// the view's own tests register none), installed once a suite; a temporary folder of the
// test's own, with the log sink the windows are given for their records.
#pragma once

#include "base/Resources.h"
#include "support/LogSink.h"
#include "view/ViewDisk.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

template <void (*RegisterTools)() = nullptr>
class CViewWindowTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        CResources::SetLanguage(Language::English);
        CViewDisk::InstallViewFactory();
        if constexpr (RegisterTools != nullptr)
            RegisterTools();
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_log = std::make_unique<CLogSink>(m_dir.filePath(QStringLiteral("log.socket")).toStdString());
        ASSERT_TRUE(m_log->IsBound());
    }

    QTemporaryDir m_dir;
    std::unique_ptr<CLogSink> m_log;
};
