// Entry of every test program: English texts, no display needed, a settings directory and a
// write journal folder of the test process's own (no test touches the user's real settings
// or journal), the system tools
// of sbin (fsck.fat, losetup, partx, blkid) on the PATH even where a user's PATH
// lacks them, and the one application object the tests share.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <string>

#ifdef SECTORIX_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char* argv[])
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("LANG", "C.UTF-8", 1);
    unsetenv("LC_MESSAGES");
    unsetenv("LANGUAGE");
    const char* path = std::getenv("PATH");
    std::string searched = path ? path : "/usr/bin:/bin";
    for (const char* folder : {"/usr/sbin", "/sbin"})
        if ((":" + searched + ":").find(std::string(":") + folder + ":") == std::string::npos)
            searched += std::string(":") + folder;
    setenv("PATH", searched.c_str(), 1);
    const QTemporaryDir configHome;
    if (!configHome.isValid())
        return 2;
    setenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit().constData(), 1);
    const QTemporaryDir stateHome;
    if (!stateHome.isValid())
        return 2;
    setenv("XDG_STATE_HOME", stateHome.path().toLocal8Bit().constData(), 1);

    testing::InitGoogleTest(&argc, argv);
    TestApplication application(argc, argv);
    TestApplication::setApplicationName(QStringLiteral("sectorix"));
    return RUN_ALL_TESTS();
}
