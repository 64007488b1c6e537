// The end of a first-window run: the process exits as soon as its first window has painted,
// so that the time from its start to its exit is the time to the first paint. Shared by the
// two programs that bench_first_window starts.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdlib>

class CFirstPaintExit : public QObject
{
public:
    // Watches every object of `application` from now on.
    explicit CFirstPaintExit(QApplication& application) : QObject(&application) { application.installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_bPainted) {
            const auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && widget->isWindow()) {
                m_bPainted = true;
                // The window's paint and its flush to the screen end before the timer runs.
                // No teardown: it is not part of the start.
                QTimer::singleShot(0, [] { std::_Exit(0); });
            }
        }
        return false;
    }

private:
    bool m_bPainted = false;
};
