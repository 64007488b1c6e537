// `sectorix --repair DRIVE STRUCTURE [--yes]`: mends the damage the structure decoder finds in
// STRUCTURE (gpt, ntfs-boot, fat32-boot) from the structure's valid copy (Structure::PlanRepair),
// every sector through the journalled write, so that `--undo` takes each back.
#pragma once

#include "disk/structure/Repair.h"
#include "platform/DriveSource.h"
#include "platform/JournalledWrite.h"

#include <QString>
#include <string>
#include <vector>

namespace RepairCommand {

// The plan as the command prints it: a head line, then one line per sector to write.
QString PlanText(const Structure::CRepairPlan& plan, const std::string& kind, const QString& drive);

// What became of the writes of a plan, in order: the journal IDs of the sectors written, and
// the first write that did not succeed (nothing more is written after it).
struct CRepairOutcome
{
    std::vector<std::pair<std::uint64_t, std::string>> written; // sector, journal ID
    std::optional<CSectorWriteResult> failed;
    std::uint64_t failedSector = 0;
};

// Writes the plan's sectors one after the other through `write` (a journalled write), stopping
// at the first that is not written whole and read back equal.
using SectorWriter = std::function<CSectorWriteResult(const CSectorWriteRequest&)>;
CRepairOutcome WritePlan(const Structure::CRepairPlan& plan, const CDriveSource& source, const std::string& drive,
                         std::uint32_t sectorSize, const SectorWriter& write);

// The command; exit status 0 repaired, 1 nothing to repair, 2 on an error or a refusal.
int Repair(const std::vector<std::string>& arguments);

}  // namespace RepairCommand
