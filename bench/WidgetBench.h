// What the widget benchmarks share: waiting for a window's first exposure, and the bare
// QDialog built and shown that each of them measures beside its own window in the same run.
#pragma once

#include <QCoreApplication>
#include <QDialog>
#include <QWidget>
#include <QWindow>

#include <benchmark/benchmark.h>

namespace WidgetBench {

inline void WaitExposed(QWidget* widget)
{
    while (widget->windowHandle() && !widget->windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::processEvents();
}

// The reference: a dialog of the size of the program's windows, built and shown.
inline void BareDialog(benchmark::State& state)
{
    for (auto _ : state) {
        QDialog dialog;
        dialog.resize(546, 420);
        dialog.show();
        WaitExposed(&dialog);
    }
}

}  // namespace WidgetBench
