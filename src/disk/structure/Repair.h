// Repairs from a structure's own copy, planned without a window: from the decoder's findings of
// a drive, the sectors to write and their new bytes. Only what a finding names as damaged is
// planned, and only from a copy that is valid itself (read again and checked here):
//   gpt         the primary header and entries rebuilt from a valid backup, or the backup from a
//               valid primary (MyLBA, AlternateLBA and PartitionEntryLBA swapped, both CRC32s
//               computed again);
//   ntfs-boot   the NTFS boot sector from its backup in the volume's last sector;
//   fat32-boot  the FAT32 boot sector from its backup (sector 6), and the FSInfo sector from the
//               backup's when its own signatures are wrong.
// The plan is written by the caller, sector by sector, through the journalled write. Reads go
// through the reader (worker threads only); nothing here throws.
#pragma once

#include "disk/structure/Structure.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Structure {

// One sector to write.
struct CRepairWrite
{
    std::uint64_t sector = 0;         // drive sector
    std::vector<std::uint8_t> bytes;  // the drive's sector size of them
    std::uint64_t fromSector = 0;     // the first sector of the copy it is made from
    QString what;                     // what it becomes and from where, in the user's language
};

struct CRepairPlan
{
    std::vector<CRepairWrite> writes;     // in the order to write them; sectors that already
                                          // hold their new bytes are left out
    std::vector<CFinding> repaired;       // the findings the writes mend
    std::vector<QString> leftAlone;       // findings of the kind no copy mends, and why
    QString refused;                      // not empty: nothing may be written, and why
};

// The repair kinds, as `--repair` names them.
inline constexpr const char* kRepairKinds[] = {"gpt", "ntfs-boot", "fat32-boot"};
bool IsRepairKind(const std::string& kind);

// The repair kind that covers a finding ("gpt" for the GPT's header and entries ...), nothing for
// a finding no repair covers.
std::optional<std::string> RepairKindOf(const CFinding& finding);

// The plan that mends the findings of `kind` among `findings` (the reader's drive's). Empty (no
// writes, not refused, nothing left alone) when there are none.
CRepairPlan PlanRepair(CStructureReader& reader, const std::vector<CFinding>& findings, const std::string& kind);

// The string-table entries of the plans.
inline constexpr unsigned kTextRepairGptHeader = 7000;        // %1 the backup header's sector
inline constexpr unsigned kTextRepairGptEntries = 7001;       // %1 the backup array's first sector
inline constexpr unsigned kTextRepairGptBackupHeader = 7002;  // %1 the primary header's sector
inline constexpr unsigned kTextRepairGptBackupEntries = 7003; // %1 the primary array's first sector
inline constexpr unsigned kTextRepairNtfsBoot = 7004;         // %1 the backup's sector
inline constexpr unsigned kTextRepairFatBoot = 7005;          // %1 the backup's sector
inline constexpr unsigned kTextRepairFatFsInfo = 7006;        // %1 the backup FSInfo's sector
inline constexpr unsigned kTextRepairNoCopy = 7020;           // %1 the finding
inline constexpr unsigned kTextRepairCopyInvalid = 7021;      // %1 the copy's sector, %2 why
inline constexpr unsigned kTextRepairCopyUnreadable = 7022;   // %1 the copy's sector
inline constexpr unsigned kTextRepairOnlyPrimary = 7023;      // %1 the finding
inline constexpr unsigned kTextRepairNoRoom = 7024;           // %1-%2 the array's sectors, %3 the limit
inline constexpr unsigned kTextRepairNotNtfs = 7025;          // the copy is no NTFS boot sector
inline constexpr unsigned kTextRepairNotFat32 = 7026;         // the copy is no FAT32 boot sector
inline constexpr unsigned kTextRepairWrongPlace = 7027;       // %1 where the copy says it lies

}  // namespace Structure
