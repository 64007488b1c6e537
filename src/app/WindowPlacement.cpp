/*
 * Picks a window's opening corner: any overlap with a screen keeps the saved one, and no screens
 * gives the fallback.
 */
#include "app/WindowPlacement.h"

#include <algorithm>

QPoint PlaceOnScreens(const QRect& saved, const QList<QRect>& screens, const QPoint& fallback)
{
    const bool shown = std::any_of(screens.begin(), screens.end(),
                                   [&saved](const QRect& screen) { return screen.intersects(saved); });
    return shown ? saved.topLeft() : fallback;
}
