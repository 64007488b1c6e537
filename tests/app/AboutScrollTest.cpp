// The about box animation counted in timer ticks: when the picture is first shown, how
// long each pause lasts, which rows scroll by and where a cycle starts again.
#include "app/AboutScroll.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using Frame = std::pair<int, int>;  // (tick, picture row shown from that tick on)

std::vector<Frame> Ticks(CAboutScroll& scroll, int ticks, int firstTick = 1)
{
    std::vector<Frame> frames;
    for (int tick = firstTick; tick < firstTick + ticks; ++tick)
        if (const std::optional<int> row = scroll.Tick())
            frames.emplace_back(tick, *row);
    return frames;
}

CAboutScroll Scroll(int frameHeight, int bmpHeight)
{
    CAboutScroll scroll;
    scroll.SetHeights(frameHeight, bmpHeight);
    return scroll;
}

TEST(AboutScroll, TallPictureWaitsHoldsTheTopThenScrollsToItsEnd)
{
    CAboutScroll scroll = Scroll(150, 390);
    std::vector<Frame> expected = {{26, 0}};
    // After the top has been held for 25 ticks, rows 2 to 390 + 1 - 150 follow one a tick.
    for (int row = 2; row <= 241; ++row)
        expected.emplace_back(52 + row - 2, row);
    // Then the last row is held for a pause and the cycle starts again from the top.
    expected.emplace_back(317, 0);
    expected.emplace_back(343, 2);
    EXPECT_EQ(Ticks(scroll, 343), expected);
}

TEST(AboutScroll, PictureNotTallerThanTheFrameNeverScrolls)
{
    struct Case
    {
        int frameHeight;
        int bmpHeight;
    };
    for (const Case c : {Case{150, 100}, Case{150, 150}, Case{150, 0}, Case{0, 0}}) {
        CAboutScroll scroll = Scroll(c.frameHeight, c.bmpHeight);
        const std::vector<Frame> expected = {{26, 0}, {52, 0}, {78, 0}};
        EXPECT_EQ(Ticks(scroll, 80), expected) << c.frameHeight << " " << c.bmpHeight;
    }
}

TEST(AboutScroll, PictureOneRowTallerScrollsOnce)
{
    CAboutScroll scroll = Scroll(150, 151);
    const std::vector<Frame> expected = {{26, 0}, {52, 2}, {78, 0}, {104, 2}};
    EXPECT_EQ(Ticks(scroll, 104), expected);
}

TEST(AboutScroll, RestartPausesAndBeginsFromTheTop)
{
    CAboutScroll scroll = Scroll(150, 390);
    Ticks(scroll, 60);  // scrolling by now
    ASSERT_GT(scroll.m_nStep, 2);
    scroll.Restart();
    EXPECT_EQ(scroll.m_nDelay, CAboutScroll::kPauseTicks);
    EXPECT_EQ(scroll.m_nStep, 1);
    const std::vector<Frame> expected = {{26, 0}, {52, 2}, {53, 3}};
    EXPECT_EQ(Ticks(scroll, 53), expected);
}

}  // namespace
