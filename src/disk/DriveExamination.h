// Drive examination: what one refresh finds out about a position, from one snapshot of the
// drive map, and whether the drive is present. Window-free: the drive objects, the text report
// and the background examination share it.
#pragma once

#include "disk/DiskTexts.h"
#include "disk/structure/Structure.h"
#include "platform/DriveMap.h"

#include <QString>
#include <array>
#include <optional>
#include <vector>

// A physical position. Present when the position has a drive whose size can be queried.
struct CPhysicalExamination
{
    int index = 0;                 // 0..9
    bool present = false;
    CDriveSource source;
    QString devicePath;            // for people; empty without a drive
    CDiskGeometry geometry;        // all zero when the geometry query failed
    std::optional<CDiskPerformance> performance;
    std::optional<CHardDiskInfo> hardDisk;
    std::vector<Structure::CFinding> findings; // the damage of a hard disk's partition tables
};

// A letter. `letterGiven` false: the letter has no volume, nothing was asked and the drive
// keeps what it knew. Otherwise present when its device opens for reading and at least one of
// the partition, volume and free-space queries answers; each query that failed is empty.
struct CLogicalExamination
{
    int index = 0;                 // 0..25 for A..Z
    bool letterGiven = false;
    bool present = false;
    CDriveSource source;
    QString devicePath;
    bool opened = false;           // the partition and performance queries are asked only then
    std::optional<CPartitionInfo> partition;
    std::optional<CDiskPerformance> performance;
    std::uint32_t driveType = 0;
    std::optional<CVolumeInfo> volume;
    std::optional<CFreeSpace> freeSpace;
    std::vector<Structure::CFinding> findings; // the damage of the volume's file system
};

// What one examination found of every position.
struct CExaminations
{
    std::array<CPhysicalExamination, CDriveMap::kPhysicalPositions> physical;
    std::array<CLogicalExamination, CDriveMap::kLogicalPositions> logical;
};

namespace DriveExamination {

// The 36 positions: 0..9 physical, 10..35 the letters A to Z.
inline constexpr int kPositions = CDriveMap::kPhysicalPositions + CDriveMap::kLogicalPositions;

CPhysicalExamination ExaminePhysical(const CDriveSnapshot& snapshot, int index);
CLogicalExamination ExamineLogical(const CDriveSnapshot& snapshot, int index);

// The positions in groups that read one device each, in position order within a group: a hard
// disk with its partitions, an image with its volumes; the attached image files first.
// Positions without a drive make one group, and the letters that wait for the whole-disk
// probes (CDriveSnapshot::IsSettled) another, last. Groups may be examined at once; the positions of one group in turn, so that
// one device is never asked for two things at a time. Reads nothing.
std::vector<std::vector<int>> DeviceGroups(const CDriveSnapshot& snapshot);

// Examines position 0..35 and stores what it found in `into`.
void ExaminePosition(const CDriveSnapshot& snapshot, int position, CExaminations& into);

// Every position, the groups of DeviceGroups on a pool of a few threads; returns when all have
// answered, however long a device takes (the command-line forms).
CExaminations ExamineAll(const CDriveSnapshot& snapshot);

// The counters after a performance query: its answer, or (when it failed) the four totals 0
// and the rest as it was.
void MergePerformance(CDiskPerformance& performance, const std::optional<CDiskPerformance>& found);

// What a lettered drive knows after `found`, from what it knew before: a query that answered
// gives its values, one that failed leaves its unknown markers (empty names, flags and free
// clusters unknown, partition length 0 and type 0xFF); a letter that is not given leaves
// everything as it was.
void Merge(DiskTexts::LogicalDiskData& data, const CLogicalExamination& found);

}  // namespace DriveExamination
