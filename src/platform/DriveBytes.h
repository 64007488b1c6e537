// The bytes of one drive that an examination looks at, read once and kept for the examination:
// its head (the partition table, the boot sector and the superblocks of the file systems that
// keep theirs near the start) and the few areas past it that a prober asks for (an NTFS volume's
// first MFT records, a FAT volume's root folder). The partition-table, file-system and
// boot-sector probes all work from it, so a slow device pays one request per area, not one per
// field. Safe to use from several threads; each read is one request, made under the lock, so
// the reads of one drive never overlap.
#pragma once

#include "platform/DriveSource.h"
#include "platform/QueryResult.h"
#include "platform/SectorDevice.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

class CDriveBytes
{
public:
    // The bytes read from the start of a drive in its first request.
    static constexpr std::size_t kHeadBytes = 68 * 1024;  // 64 KiB, and a superblock kept at 64 KiB

    // One request of `buffer.size()` bytes at `offset` of the drive.
    using Reader = std::function<IoResult(std::uint64_t offset, std::span<std::uint8_t> buffer)>;

    // A drive of `sizeBytes` bytes in sectors of `blockSize` bytes, read through `read`.
    CDriveBytes(CDriveSource source, std::uint64_t sizeBytes, std::uint32_t blockSize, Reader read);

    const CDriveSource& Source() const { return m_source; }
    std::uint64_t SizeBytes() const { return m_sizeBytes; }
    std::uint32_t BlockSize() const { return m_blockSize; }

    // The `length` bytes at `offset` (cut at the end of the drive), from what is kept or read
    // now in one request, widened to whole sectors. An error when the read fails or comes back
    // short; a failed area is not asked again.
    CQueryResult<std::vector<std::uint8_t>> Bytes(std::uint64_t offset, std::size_t length);
    // The head: the first kHeadBytes, or the whole drive when it is smaller.
    CQueryResult<std::vector<std::uint8_t>> Head();

    // Every area kept, for a probe that works from a copy: (offset, bytes).
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> Kept() const;

private:
    struct CArea
    {
        std::uint64_t offset = 0;
        std::vector<std::uint8_t> bytes;
        CQueryError error;
        bool failed = false;
    };

    CDriveSource m_source;
    std::uint64_t m_sizeBytes = 0;
    std::uint32_t m_blockSize = 512;
    Reader m_read;
    mutable std::mutex m_mutex;
    std::vector<CArea> m_areas;
};
