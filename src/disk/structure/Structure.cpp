/*
 * Serves whole sectors of a drive to the structure modules from a cache and runs those modules.
 * Explain asks the modules in turn about one sector and stops at the first that decodes it, while
 * Check lets them append to one list of findings. Both go through the same reader, so its cache,
 * failure list and partition-table map are shared.
 */
#include "disk/structure/Structure.h"

#include "base/DeviceLog.h"

#include <algorithm>
#include <cerrno>

namespace Structure {

CStructureReader::CStructureReader(CSectorSource& source, CDriveFacts facts) : m_source(source), m_facts(std::move(facts))
{
}

std::optional<std::vector<std::uint8_t>> CStructureReader::Sectors(std::uint64_t first, std::uint64_t count)
{
    const std::uint64_t size = m_facts.sectorSize;
    // Subtracting `first` from the drive's size, rather than adding `count` to it, keeps a huge
    // count from wrapping. One read is capped at 64 MiB, 131072 sectors of 512 bytes.
    if (count == 0 || size == 0 || first >= m_facts.sectorCount || count > m_facts.sectorCount - first ||
        count > (std::uint64_t{64} << 20) / size)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count * size));
    bool cached = true;
    for (std::uint64_t n = 0; n < count && cached; ++n)
        cached = m_cache.contains(first + n);
    if (cached) {
        for (std::uint64_t n = 0; n < count; ++n)
            std::copy_n(m_cache[first + n].begin(), size, bytes.begin() + static_cast<std::ptrdiff_t>(n * size));
        return bytes;
    }
    // Matched on the exact run: another run over the same bad sector still goes to the device.
    if (m_failedRuns.contains({first, count}))
        return std::nullopt;
    const IoResult result = m_source.Read(first * size, bytes);
    if (!result.Complete()) {
        m_failedRuns.insert({first, count});
        if (m_logAs && m_logCategory)
            LogDeviceFailure(m_logCategory, ReadFailureLogText(*m_logAs, result));
        // Whole sectors that arrived are skipped: 1024 bytes read from sector 100 at 512 each
        // blames 102.
        const std::uint64_t failed = first + result.bytes / size;
        m_failures.push_back(CReadFailure{failed, result.error != 0 ? result.error : EIO});
        return std::nullopt;
    }
    for (std::uint64_t n = 0; n < count; ++n) {
        const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(n * size);
        m_cache[first + n].assign(begin, begin + static_cast<std::ptrdiff_t>(size));
    }
    return bytes;
}

void CStructureReader::LogFailuresAs(const CDriveSource& source, QMessageLogger::CategoryFunction category)
{
    m_logAs = source;
    m_logCategory = category;
}

const std::vector<CTablePlace>& CStructureReader::Tables()
{
    // MapTables runs while `tables` is still unset, so calling Tables() from inside it would
    // recurse.
    if (!m_facts.tables)
        m_facts.tables = MapTables(*this);
    return *m_facts.tables;
}

std::optional<CDecoded> Explain(CStructureReader& reader, std::uint64_t sector, std::span<const CModule> modules)
{
    const auto bytes = reader.Sector(sector);
    if (!bytes)
        return std::nullopt;
    // Called for its side effect: `recognise` gets constant facts and cannot map the tables
    // itself.
    reader.Tables();
    for (const CModule& module : modules) {
        if (module.recognise(reader.Facts(), sector, *bytes)) {
            if (auto decoded = module.decode(reader, sector))
                return decoded;
        }
    }
    return std::nullopt;
}

std::vector<CFinding> Check(CStructureReader& reader, std::span<const CModule> modules)
{
    std::vector<CFinding> findings;
    for (const CModule& module : modules) {
        if (module.check)
            module.check(reader, findings);
    }
    return findings;
}

} // namespace Structure
