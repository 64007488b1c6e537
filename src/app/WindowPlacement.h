// Where the main window opens: the position saved by the last run, unless no screen shows
// any of it any more (a monitor was removed or rearranged since).
#pragma once

#include <QList>
#include <QPoint>
#include <QRect>

// The top-left corner for a window of `saved` geometry (saved position, current size):
// `saved` itself when it overlaps one of `screens`, else `fallback` (the template's place
// on the primary screen).
QPoint PlaceOnScreens(const QRect& saved, const QList<QRect>& screens, const QPoint& fallback);
