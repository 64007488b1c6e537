// The one QApplication of a widget test process, made with the test settings directory.
#pragma once

#include "AppTestSupport.h"

#include <QApplication>

inline QApplication* EnsureApplication()
{
    TestConfigHome();
    return qApp;
}
