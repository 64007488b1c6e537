// The structure check of the drives of one snapshot: what the decoder knows of each position
// (its facts), its findings read through the bytes the snapshot keeps, and the report lines
// that show them. Window-free; called on the examination's worker threads.
#pragma once

#include "disk/DiskTexts.h"
#include "disk/structure/Structure.h"
#include "platform/DriveMap.h"

#include <memory>
#include <optional>
#include <vector>

namespace DriveCheck {

// A read-only sector source over the bytes a snapshot keeps of one drive: every read goes
// through the snapshot's reader once, and what its probes read already is not asked again.
class CKeptSource final : public CSectorSource
{
public:
    explicit CKeptSource(std::shared_ptr<CDriveBytes> bytes) : m_bytes(std::move(bytes)) {}
    IoResult Read(std::uint64_t offset, std::span<std::uint8_t> buffer) override;
    // Refused (EROFS): a check never writes.
    IoResult Write(std::uint64_t offset, std::span<const std::uint8_t> data) override;

private:
    std::shared_ptr<CDriveBytes> m_bytes;
};

// What the decoder knows of position 0..35 (0..9 physical, then the letters): its sector size
// and count, and for a hard disk its volumes (the letters on it, where they start), for a
// floppy or a letter the volume it is. Nothing without a drive or when it cannot be sized.
std::optional<Structure::CDriveFacts> FactsOf(const CDriveSnapshot& snapshot, int position);

// The facts of the drive whose bytes are `source`, of `sectorCount` sectors of `sectorSize`:
// those of its position in `snapshot` (FactsOf) when one has these bytes; else a volume, or
// for a whole disk the partitions of its table (read through libblkid), without file-system
// names. The one way the pane, `--explain`, `--check` and the examination learn a drive's
// facts; reads the drive, so never on the UI thread.
Structure::CDriveFacts FactsOfSource(const CDriveSnapshot& snapshot, const CDriveSource& source,
                                     std::uint32_t sectorSize, std::uint64_t sectorCount, bool wholeDisk);

// The findings of position 0..35, read through the snapshot's kept bytes: a hard disk's
// partition tables, a floppy's or a letter's file system. Empty when the drive cannot be read.
std::vector<Structure::CFinding> CheckPosition(const CDriveSnapshot& snapshot, int position);

// The report lines of the findings, one each (label "Damage"); none for a clean drive.
std::vector<DiskTexts::LabelValue> FindingLines(const std::vector<Structure::CFinding>& findings);

// The string-table id of the findings' label.
inline constexpr unsigned kLabelFinding = 5200;

}  // namespace DriveCheck
