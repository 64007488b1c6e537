// The animation of the about box, counted in ticks of its 100 ms timer: a pause of 25
// ticks, the top of the picture held for 25 more, then one row further per tick until
// the bottom of the picture reaches the bottom of the frame, and again from the top.
#pragma once

#include <optional>

class CAboutScroll
{
public:
    static constexpr int kPauseTicks = 25;

    // Heights in pixels of the frame's inside and of the picture.
    void SetHeights(int frameHeight, int bmpHeight);

    // One tick: the picture row to show at the top of the frame now, or nothing while the
    // animation waits (the frame then keeps what it shows).
    std::optional<int> Tick();

    // Starts a new cycle from the top, with a pause (the box was opened or exposed again).
    void Restart();

    int m_nDelay = kPauseTicks;
    int m_nStep = 1;
    int m_nFrameHeight = 0;
    int m_nBmpHeight = 0;
};
