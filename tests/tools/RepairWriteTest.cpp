// The writes of a repair plan stop at the first that does not succeed, and say which sectors
// were written before it with their journal IDs. The writer is a lambda standing in for the
// journalled write, so that a failure can be placed on any sector of the plan.
#include "tools/structure/RepairCommand.h"

#include <gtest/gtest.h>

namespace {

Structure::CRepairPlan PlanOf(std::initializer_list<std::uint64_t> sectors)
{
    Structure::CRepairPlan plan;
    for (const std::uint64_t sector : sectors)
        plan.writes.push_back({sector, std::vector<std::uint8_t>(512, static_cast<std::uint8_t>(sector)), 0, {}});
    return plan;
}

TEST(RepairWriteTest, StopsAtTheFirstFailedWriteAndNamesTheOnesBefore)
{
    const struct
    {
        std::uint64_t failing;              // the sector whose write fails; 0: none
        WriteStage stage;
        std::vector<std::uint64_t> written; // the sectors written, in order
        std::vector<std::uint64_t> asked;   // the sectors the writer was asked for
    } cases[] = {
        {0, WriteStage::Written, {1, 2, 34}, {1, 2, 34}},
        {1, WriteStage::OpenFailed, {}, {1}},
        {2, WriteStage::WriteFailed, {1}, {1, 2}},
        {34, WriteStage::ReadBackDiffers, {1, 2}, {1, 2, 34}},
    };
    for (const auto& c : cases) {
        std::vector<std::uint64_t> asked;
        const auto write = [&](const CSectorWriteRequest& request) {
            asked.push_back(request.sector);
            EXPECT_EQ(request.bytes.size(), 512u);
            EXPECT_EQ(request.bytes[0], static_cast<std::uint8_t>(request.sector));
            CSectorWriteResult result;
            result.stage = request.sector == c.failing ? c.stage : WriteStage::Written;
            result.id = "key-" + std::to_string(request.sector);
            return result;
        };
        const RepairCommand::CRepairOutcome outcome =
            RepairCommand::WritePlan(PlanOf({1, 2, 34}), {"/nowhere.img", 0, 0}, "disk", 512, write);
        EXPECT_EQ(asked, c.asked) << c.failing;
        std::vector<std::uint64_t> written;
        for (const auto& [sector, id] : outcome.written) {
            written.push_back(sector);
            EXPECT_EQ(id, "key-" + std::to_string(sector));
        }
        EXPECT_EQ(written, c.written) << c.failing;
        EXPECT_EQ(outcome.failed.has_value(), c.failing != 0);
        if (outcome.failed) {
            EXPECT_EQ(outcome.failedSector, c.failing);
            EXPECT_EQ(outcome.failed->stage, c.stage);
        }
    }
}

}  // namespace
