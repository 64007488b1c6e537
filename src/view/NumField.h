// The value of one numeric position field: a number from 0 to count - 1 that steps
// with run-around at both ends, the value last reported to the window, and the
// limits derived from the count. Window-free; CNumEdit is the widget over it.
#pragma once

#include <cstdint>
#include <optional>

class CNumField
{
public:
    // A count of 0 makes an unused field: nothing steps and nothing is committed.
    CNumField(std::int64_t value, std::int64_t count);

    // n = the whole part of log10(count + 0.5): the digits of the largest value, give or take one.
    static int CountDigits(std::int64_t count);
    // Characters the text may hold (n + 2) and the step of the paging keys
    // (10^(n-1) from n = 2 on, else 1).
    static int TextLimitFor(std::int64_t count);
    static int PageStepFor(std::int64_t count);

    std::int64_t Value() const { return m_nValue; }
    std::int64_t Committed() const { return m_nCommitted; }
    std::int64_t Count() const { return m_nCount; }
    int TextLimit() const { return TextLimitFor(m_nCount); }
    int PageStep() const { return m_nPageStep; }

    struct StepResult
    {
        bool wrapped = false;     // the value ran around an end
        bool committed = false;   // the value differs from the one last reported, and now is reported
    };
    // Adds `amount` (relative) or takes it (absolute). A value below 0 becomes
    // count - 1 and one above count - 1 becomes 0: the remainder is not kept.
    StepResult Step(std::int64_t amount, bool relative);
    // Value 0 or count - 1; true when that changed the reported value.
    bool GoFirst();
    bool GoLast();

    // The number read from the text the user is typing (nothing: no digit in it, which
    // reads as 0). Returns false, keeping the value, when it is out of range.
    bool TakeTyped(std::optional<std::uint64_t> number);

    // A key other than the stepping keys was pressed.
    void MarkTyped() { m_bTyped = true; }
    // On focus loss after typing a different value: reports it and returns true.
    bool CommitOnFocusLoss();
    // Enter reports the value whatever it is: what was typed is committed, so the focus loss
    // that follows has nothing left to report.
    void CommitOnEnter();

private:
    bool CommitIfChanged();

    std::int64_t m_nValue;
    std::int64_t m_nCommitted;
    std::int64_t m_nCount;
    int m_nPageStep;
    bool m_bTyped = false;
};
