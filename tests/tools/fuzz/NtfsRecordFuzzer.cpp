// libFuzzer target of the NTFS record parser: any bytes, as the first bytes of a sector.
// Besides the sanitizers' checks, every entry must lie inside the record and every name
// inside its entry.
#include "tools/ntfs/NtfsRecord.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    const CNtfsRecordInfo info = Ntfs::ParseRecord(bytes);
    if (!info.IsRecord())
        return 0;
    if (info.sizeBytes > size)
        std::abort();
    for (const CNtfsEntry& entry : info.entries) {
        if (entry.offset >= info.sizeBytes)
            std::abort();
        if (entry.name && 2 * entry.name->size() > info.sizeBytes - entry.offset)
            std::abort();
        if (entry.name)
            (void)Ntfs::DisplayName(*entry.name);
    }
    for (const auto& time : info.headerTimes)
        if (time)
            (void)Ntfs::FileTimeIsoText(*time);
    (void)info.FirstFileName();
    return 0;
}
