/*
 * Decides whether an attached image or device is treated as a floppy, a partitioned disk or a bare
 * volume. An exact floppy size is tried first and settles the matter without opening the path;
 * otherwise the partition table is probed and its entries are fitted to the attached size.
 */
#include "platform/AttachedImage.h"

#include "platform/DriveBytes.h"
#include "platform/SectorDevice.h"

#include <algorithm>
#include <array>

namespace {

// In each row the first number is the product of the other three and 512: 80 * 2 * 18 * 512 =
// 1474560.
constexpr std::array<CFloppyFormat, 8> kFloppyFormats{{
    {163840, 40, 1, 8},     // 160 KiB, 5.25" single-sided
    {184320, 40, 1, 9},     // 180 KiB
    {327680, 40, 2, 8},     // 320 KiB
    {368640, 40, 2, 9},     // 360 KiB
    {737280, 80, 2, 9},     // 720 KiB, 3.5" DD
    {1228800, 80, 2, 15},   // 1.2 MiB, 5.25" HD
    {1474560, 80, 2, 18},   // 1.44 MiB, 3.5" HD
    {2949120, 80, 2, 36},   // 2.88 MiB, 3.5" ED
}};

}  // namespace

// Matches the exact size, and returns a pointer into the static table that the caller must not
// free, or null.
const CFloppyFormat* FloppyFormatOfSize(std::uint64_t sizeBytes)
{
    for (const CFloppyFormat& format : kFloppyFormats)
        if (format.sizeBytes == sizeBytes)
            return &format;
    return nullptr;
}

void ClassifyAttached(CAttached& attached, bool floppySlotFree)
{
    attached.partitions.clear();
    // An image already marked as a floppy stays one even when the slot is taken; others need it
    // free.
    if (!attached.blockDevice && FloppyFormatOfSize(attached.sizeBytes) &&
        (attached.kind == AttachedKind::Floppy || floppySlotFree)) {
        attached.kind = AttachedKind::Floppy;
        return;
    }
    // The table from the head of the path, read in one request.
    const auto device = CSectorDevice::Open(CDriveSource{attached.path, 0, 0}, DeviceAccess::Read);
    // The read callback dereferences `device`, so when the open failed nothing may read through
    // `bytes`; the probe below then gets just its source.
    CDriveBytes bytes(CDriveSource{attached.path, 0, 0}, device ? (*device)->SizeBytes() : 0,
                      device ? (*device)->LogicalBlockSize() : 512,
                      [&device](std::uint64_t offset, std::span<std::uint8_t> buffer) { return (*device)->Read(offset, buffer); });
    if (const auto table = device ? BlkidProbe::ProbePartitionTable(bytes) : BlkidProbe::ProbePartitionTable(bytes.Source())) {
        for (BlkidProbe::CTableEntry entry : *table) {
            // Besides dropping entries beyond the end, this keeps the subtraction below from
            // wrapping.
            if (entry.startBytes >= attached.sizeBytes)
                continue;
            // A partition reaching past the end of a truncated image is cut at the end.
            entry.lengthBytes = std::min(entry.lengthBytes, attached.sizeBytes - entry.startBytes);
            attached.partitions.push_back(entry);
        }
    }
    // Extended entries are mere containers: a table holding nothing else counts as bare, and its
    // list is emptied.
    const bool hasVolume = std::any_of(attached.partitions.begin(), attached.partitions.end(),
                                       [](const BlkidProbe::CTableEntry& e) { return !e.extended; });
    attached.kind = hasVolume ? AttachedKind::Partitioned : AttachedKind::Bare;
    if (!hasVolume)
        attached.partitions.clear();
}
