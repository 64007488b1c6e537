#include "app/AboutScroll.h"

void CAboutScroll::SetHeights(int frameHeight, int bmpHeight)
{
    m_nFrameHeight = frameHeight;
    m_nBmpHeight = bmpHeight;
}

std::optional<int> CAboutScroll::Tick()
{
    if (m_nDelay != 0) {
        --m_nDelay;
        return std::nullopt;
    }
    // Step 1 shows the top and holds it; from step 2 on the step is the first row shown.
    const int row = m_nStep == 1 ? 0 : m_nStep;
    if (m_nStep == 1)
        m_nDelay = kPauseTicks;
    ++m_nStep;
    if (m_nBmpHeight + 1 < m_nFrameHeight + m_nStep)
        Restart();
    return row;
}

void CAboutScroll::Restart()
{
    m_nDelay = kPauseTicks;
    m_nStep = 1;
}
