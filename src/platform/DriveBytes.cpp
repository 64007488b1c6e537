/*
 * Keeps the areas read from one drive so that repeated requests are answered from memory. Bytes
 * checks the range, looks under the lock for a kept area that covers the request, and otherwise
 * calls the reader and keeps the outcome, failed or not. Head goes through Bytes, and Kept copies
 * out the areas that were read.
 */
#include "platform/DriveBytes.h"

#include <algorithm>
#include <cerrno>

// A block size of 0 becomes 512, as Bytes divides by it.
CDriveBytes::CDriveBytes(CDriveSource source, std::uint64_t sizeBytes, std::uint32_t blockSize, Reader read)
    : m_source(std::move(source)), m_sizeBytes(sizeBytes), m_blockSize(blockSize ? blockSize : 512), m_read(std::move(read))
{
}

CQueryResult<std::vector<std::uint8_t>> CDriveBytes::Head()
{
    return Bytes(0, static_cast<std::size_t>(std::min<std::uint64_t>(kHeadBytes, m_sizeBytes)));
}

CQueryResult<std::vector<std::uint8_t>> CDriveBytes::Bytes(std::uint64_t offset, std::size_t length)
{
    if (offset >= m_sizeBytes)
        return CQueryError{ENXIO, m_source.firstByte + offset, m_source.path + ": past the end"};
    length = static_cast<std::size_t>(std::min<std::uint64_t>(length, m_sizeBytes - offset));
    std::lock_guard lock(m_mutex);
    for (const CArea& area : m_areas) {
        // One area must cover the whole request; a request that spans two kept areas is read anew.
        if (offset < area.offset || offset + length > area.offset + area.bytes.size())
            continue;
        if (area.failed)
            return area.error;
        const auto first = area.bytes.begin() + static_cast<std::ptrdiff_t>(offset - area.offset);
        return std::vector<std::uint8_t>(first, first + static_cast<std::ptrdiff_t>(length));
    }

    // Whole sectors, so that a direct read needs no bounce buffer.
    const std::uint64_t start = offset / m_blockSize * m_blockSize;
    // With 512-byte sectors, 100 bytes at offset 1000 become a read from 512 to 1536.
    const std::uint64_t end = std::min<std::uint64_t>((offset + length + m_blockSize - 1) / m_blockSize * m_blockSize,
                                                      m_sizeBytes);
    CArea area;
    area.offset = start;
    area.bytes.resize(static_cast<std::size_t>(end - start));
    const IoResult result = m_read ? m_read(start, area.bytes) : IoResult{start, area.bytes.size(), 0, EIO};
    if (!result.Complete()) {
        // The failed area keeps its full-size buffer, because the search above recognises an area
        // by its size.
        area.failed = true;
        // A short read without an error code becomes EIO, and the offset is given relative to the
        // source, not to this drive's first byte.
        area.error = CQueryError{result.error ? result.error : EIO, m_source.firstByte + start + result.bytes,
                                 m_source.path + ": read"};
        const CQueryError error = area.error;
        m_areas.push_back(std::move(area));
        return error;
    }
    const auto first = area.bytes.begin() + static_cast<std::ptrdiff_t>(offset - start);
    std::vector<std::uint8_t> bytes(first, first + static_cast<std::ptrdiff_t>(length));
    m_areas.push_back(std::move(area));
    return bytes;
}

std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> CDriveBytes::Kept() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> kept;
    for (const CArea& area : m_areas)
        if (!area.failed)
            kept.emplace_back(area.offset, area.bytes);
    return kept;
}
