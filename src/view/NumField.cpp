/*
 * Keeps a current value and the value last committed side by side; the methods change the first
 * and report whether the second had to follow. Stepping commits at once, while typed digits wait
 * for Enter or the loss of focus.
 */
#include "view/NumField.h"

#include <cmath>

CNumField::CNumField(std::int64_t value, std::int64_t count)
    : m_nValue(value), m_nCommitted(value), m_nCount(count), m_nPageStep(PageStepFor(count))
{
}

int CNumField::CountDigits(std::int64_t count)
{
    // The 0.5 keeps the logarithm finite for a count of 0, which gives 0. A count of 63 gives 1, a
    // count of 1000 gives 3.
    return static_cast<int>(std::log10(static_cast<double>(count) + 0.5));
}

int CNumField::TextLimitFor(std::int64_t count)
{
    return CountDigits(count) + 2;
}

int CNumField::PageStepFor(std::int64_t count)
{
    const int digits = CountDigits(count);
    if (digits < 2)
        return 1;
    // A count of 1000 has n = 3 and pages by 100.
    int step = 1;
    for (int i = 1; i < digits; ++i)
        step *= 10;
    return step;
}

CNumField::StepResult CNumField::Step(std::int64_t amount, bool relative)
{
    StepResult result;
    if (m_nCount == 0)
        return result;
    m_nValue = relative ? m_nValue + amount : amount;
    if (m_nValue < 0) {
        // With a count of 80, stepping 75 by 10 gives 0, not 5.
        m_nValue = m_nCount - 1;
        result.wrapped = true;
    } else if (m_nValue > m_nCount - 1) {
        m_nValue = 0;
        result.wrapped = true;
    }
    result.committed = CommitIfChanged();
    return result;
}

bool CNumField::GoFirst()
{
    if (m_nCount == 0)
        return false;
    m_nValue = 0;
    return CommitIfChanged();
}

bool CNumField::GoLast()
{
    if (m_nCount == 0)
        return false;
    m_nValue = m_nCount - 1;
    return CommitIfChanged();
}

bool CNumField::TakeTyped(std::optional<std::uint64_t> number)
{
    const std::uint64_t typed = number.value_or(0);
    // The count is tested first, as count - 1 would turn into a huge unsigned limit for a count of
    // 0.
    if (m_nCount <= 0 || typed > static_cast<std::uint64_t>(m_nCount - 1))
        return false;
    m_nValue = static_cast<std::int64_t>(typed);
    return true;
}

bool CNumField::CommitOnFocusLoss()
{
    if (m_nValue == m_nCommitted || !m_bTyped)
        return false;
    m_nCommitted = m_nValue;
    m_bTyped = false;
    return true;
}

void CNumField::CommitOnEnter()
{
    m_nCommitted = m_nValue;
    m_bTyped = false;
}

bool CNumField::CommitIfChanged()
{
    if (m_nValue == m_nCommitted)
        return false;
    m_nCommitted = m_nValue;
    return true;
}
