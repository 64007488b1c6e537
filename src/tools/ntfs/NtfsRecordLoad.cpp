// Reading a record from a device; kept apart from the parser, which needs no device.
#include "tools/ntfs/NtfsRecord.h"

#include "base/DeviceLog.h"
#include "platform/SectorDevice.h"
#include "tools/ToolsLog.h"

#include <algorithm>
#include <limits>

namespace Ntfs {

// Reads the device at most twice: one sector to learn the record's size, then the whole record if
// the bytes at hand are fewer. The status starts as NoRecord, so every plain early return reports
// that.
CRecordLoad LoadRecord(CSectorDevice& device, std::uint32_t bytesPerSector, std::uint64_t sector,
                       std::span<const std::uint8_t> shown)
{
    CRecordLoad load;
    const auto unreadable = [&load, &device](const IoResult& result) {
        LogDeviceFailure(lcTools, ReadFailureLogText(device.Source(), result));
        load.status = LoadStatus::Unreadable;
        load.error = result.error;
        return load;
    };
    load.firstSector = sector;
    // Keeps the product below within 64 bits: with 512-byte sectors, a sector number above 2^55 -
    // 1 ends here.
    if (bytesPerSector == 0 || sector > std::numeric_limits<std::uint64_t>::max() / bytesPerSector)
        return load;
    const std::uint64_t offset = sector * bytesPerSector;

    std::vector<std::uint8_t> first;
    if (shown.size() < std::min<std::size_t>(bytesPerSector, kFixupStrideBytes)) {
        first.resize(bytesPerSector);
        if (const IoResult result = device.Read(offset, first); !result.Complete())
            return unreadable(result);
        shown = first;
    }
    const std::optional<std::uint32_t> size = RecordSizeBytes(shown);
    if (!size)
        return load;
    const std::uint64_t sectors = RecordSectors(*size, bytesPerSector);
    const std::uint64_t bytes = sectors * bytesPerSector;
    // Compared by subtraction because offset + bytes could wrap. Whole sectors must fit: a
    // 1024-byte record on 4096-byte sectors needs 4096 bytes.
    if (offset > device.SizeBytes() || device.SizeBytes() - offset < bytes)
        return load; // runs past the end of the device

    std::vector<std::uint8_t> whole;
    std::span<const std::uint8_t> recordBytes = shown;
    // With 512 bytes shown, a 1024-byte record is read again in full; a shown 4096-byte sector
    // already holds it.
    if (shown.size() < *size) {
        whole.resize(static_cast<std::size_t>(bytes));
        if (const IoResult result = device.Read(offset, whole); !result.Complete())
            return unreadable(result);
        recordBytes = whole;
    }
    load.info = ParseRecord(recordBytes);
    if (!load.info.IsRecord())
        return load;
    load.status = LoadStatus::Loaded;
    // Stays 0 unless the record loaded; LastSector() then gives firstSector.
    load.sectorCount = sectors;
    return load;
}

}  // namespace Ntfs
