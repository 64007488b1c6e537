// The one QApplication of a widget test process, made with the test settings directory.
#pragma once

#include "support/AppTestSupport.h"

#include <QApplication>

inline QApplication* EnsureApplication()
{
    TestConfigHome();
    return qApp;
}
