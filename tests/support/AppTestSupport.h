// Shared set-up of the application shell's tests: a settings directory of the test
// process's own, so that no test touches the user's real settings.
#pragma once

#include <QString>
#include <QTemporaryDir>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// XDG_CONFIG_HOME of the test process: a temporary directory, made once.
inline QString TestConfigHome()
{
    static QTemporaryDir directory;
    static const bool set = qputenv("XDG_CONFIG_HOME", directory.path().toLocal8Bit());
    (void)set;
    return directory.path();
}
