// The arithmetic of a numeric position field: limits from the count, stepping with
// run-around, and when a value counts as committed.
#include "view/NumField.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// The digits are one fewer than the count has when written out, so 1,024 gives 3. The text limit
// is that plus 2, and the page step is 10 to the power of digits - 1, here 100, but at least 1.
struct LimitCase
{
    std::int64_t count;
    int digits;
    int textLimit;
    int pageStep;
};

void PrintTo(const LimitCase& c, std::ostream* out)
{
    *out << "count " << c.count;
}

class NumFieldLimits : public testing::TestWithParam<LimitCase>
{
};

TEST_P(NumFieldLimits, FollowTheCount)
{
    const LimitCase& c = GetParam();
    EXPECT_EQ(CNumField::CountDigits(c.count), c.digits);
    EXPECT_EQ(CNumField::TextLimitFor(c.count), c.textLimit);
    EXPECT_EQ(CNumField::PageStepFor(c.count), c.pageStep);
}

// The pairs 99 and 100, 999 and 1,000 sit on both sides of the points where the limits change. A
// count of 0 still gives a text limit of 2 and a page step of 1.
INSTANTIATE_TEST_SUITE_P(Counts, NumFieldLimits,
                         testing::Values(LimitCase{0, 0, 2, 1}, LimitCase{16, 1, 3, 1}, LimitCase{63, 1, 3, 1},
                                         LimitCase{1'024, 3, 5, 100}, LimitCase{1'000'000, 6, 8, 100'000},
                                         LimitCase{99, 1, 3, 1}, LimitCase{100, 2, 4, 10}, LimitCase{999, 2, 4, 10},
                                         LimitCase{1'000, 3, 5, 100}));

// With relative set, amount is added to the value; otherwise it is the new value itself.
struct StepCase
{
    const char* name;
    std::int64_t count;
    std::int64_t value;
    std::int64_t amount;
    bool relative;
    std::int64_t expected;
    bool wrapped;
};

void PrintTo(const StepCase& c, std::ostream* out)
{
    *out << c.name;
}

class NumFieldSteps : public testing::TestWithParam<StepCase>
{
};

// Running past the end gives the first value and running below the start the last one, whatever
// the distance: 60 + 10 with 63 values gives 0, not 7. A step commits at once, but reports it only
// if the value changed.
TEST_P(NumFieldSteps, RunAroundWithoutRemainder)
{
    const StepCase& c = GetParam();
    CNumField field(c.value, c.count);
    const CNumField::StepResult result = field.Step(c.amount, c.relative);
    EXPECT_EQ(field.Value(), c.expected);
    EXPECT_EQ(result.wrapped, c.wrapped);
    EXPECT_EQ(result.committed, c.expected != c.value);
    EXPECT_EQ(field.Committed(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, NumFieldSteps,
    testing::Values(StepCase{"LastForwardIsFirst", 63, 62, 1, true, 0, true},
                    StepCase{"FirstBackIsLast", 63, 0, -1, true, 62, true},
                    StepCase{"PageAcrossTheEndIsFirst", 1'024, 950, 100, true, 0, true},
                    StepCase{"TenFromSixtyOfSixtyThree", 63, 60, 10, true, 0, true},
                    StepCase{"PageBackAcrossTheStartIsLast", 1'024, 50, -100, true, 1'023, true},
                    StepCase{"InsideTheRange", 63, 10, 10, true, 20, false},
                    StepCase{"AbsoluteInRange", 16, 3, 15, false, 15, false},
                    StepCase{"AbsoluteAboveTheRange", 80, 3, 80, false, 0, true},
                    StepCase{"AbsoluteSameValue", 16, 7, 7, false, 7, false},
                    StepCase{"PastTwoToTheThirtyTwo", 10'000'000'000LL, 4'294'967'295LL, 10, true, 4'294'967'305LL,
                             false}),
    [](const testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

// With a count of 0 even the number 0 is out of range, so typing it is refused too.
TEST(NumField, UnusedFieldNeverMoves)
{
    CNumField field(0, 0);
    EXPECT_FALSE(field.Step(1, true).wrapped);
    EXPECT_FALSE(field.Step(-1, true).wrapped);
    EXPECT_FALSE(field.GoLast());
    EXPECT_FALSE(field.GoFirst());
    EXPECT_EQ(field.Value(), 0);
    EXPECT_FALSE(field.TakeTyped(0));
}

// The result tells whether the value changed, so a second jump to the same end gives false.
TEST(NumField, FirstAndLastCommitOnlyAChange)
{
    CNumField field(5, 63);
    EXPECT_TRUE(field.GoLast());
    EXPECT_EQ(field.Value(), 62);
    EXPECT_FALSE(field.GoLast());
    EXPECT_TRUE(field.GoFirst());
    EXPECT_EQ(field.Value(), 0);
    EXPECT_FALSE(field.GoFirst());
}

TEST(NumField, TypedNumberOutOfRangeKeepsTheValue)
{
    CNumField field(6, 63);
    EXPECT_FALSE(field.TakeTyped(63));
    EXPECT_EQ(field.Value(), 6);
    EXPECT_TRUE(field.TakeTyped(62));
    EXPECT_EQ(field.Value(), 62);
    // No number, as from an empty text, is accepted and counts as 0.
    EXPECT_TRUE(field.TakeTyped(std::nullopt));
    EXPECT_EQ(field.Value(), 0);
    // Typing changes the value only; the committed one stays until a step or a commit.
    EXPECT_EQ(field.Committed(), 6);
}

// Two conditions must both hold: a key was marked as typed, and the value differs from the
// committed one.
TEST(NumField, FocusLossCommitsOnlyATypedChange)
{
    CNumField field(6, 63);
    field.TakeTyped(12);
    EXPECT_FALSE(field.CommitOnFocusLoss());  // changed, but no key pressed
    field.MarkTyped();
    EXPECT_TRUE(field.CommitOnFocusLoss());
    EXPECT_EQ(field.Committed(), 12);
    field.MarkTyped();
    EXPECT_FALSE(field.CommitOnFocusLoss());  // typed, but the value is the committed one
}

}  // namespace
