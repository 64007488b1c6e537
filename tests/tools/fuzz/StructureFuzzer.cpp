// libFuzzer target of the structure decoder, through its one entry (every module of every
// layer): the input's first byte says what the drive is (bit 0: a whole disk; bit 1: 4096-byte
// sectors), the rest are its bytes. Every sector is explained and the drive checked. Besides
// the sanitizers' checks, every field must lie inside its structure's bytes and every link and
// valid copy on the drive.
#include "tools/structure/StructureExplain.h"

#include <QtGlobal>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// The drive's bytes in memory; a read past the end comes back short, as from a device.
class CMemorySource final : public CSectorSource
{
public:
    explicit CMemorySource(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    IoResult Read(std::uint64_t offset, std::span<std::uint8_t> buffer) override
    {
        IoResult result{offset, buffer.size(), 0, 0};
        if (offset >= m_bytes.size()) {
            result.error = ENXIO;
            return result;
        }
        result.bytes = std::min<std::size_t>(buffer.size(), m_bytes.size() - offset);
        std::memcpy(buffer.data(), m_bytes.data() + offset, result.bytes);
        return result;
    }
    IoResult Write(std::uint64_t offset, std::span<const std::uint8_t> data) override
    {
        return IoResult{offset, data.size(), 0, EROFS};
    }

private:
    std::span<const std::uint8_t> m_bytes;
};

void Silent(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(Silent);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t kind = data[0];
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    Structure::CDriveFacts facts;
    facts.sectorSize = kind & 2 ? 4096 : 512;
    // A partial last sector still counts: the source then reads it short.
    facts.sectorCount = (bytes.size() + facts.sectorSize - 1) / facts.sectorSize;
    facts.wholeDisk = kind & 1;
    if (!facts.wholeDisk)
        facts.volumes.push_back({0, facts.sectorCount, {}});
    else if (kind & 4)
        facts.volumes.push_back({facts.sectorCount / 2, facts.sectorCount - facts.sectorCount / 2, {}});
    CMemorySource source(bytes);
    Structure::CStructureReader reader(source, facts);

    const auto onDrive = [&](const std::optional<std::uint64_t>& sector) {
        return !sector || *sector < facts.sectorCount;
    };
    for (std::uint64_t sector = 0; sector < std::min<std::uint64_t>(facts.sectorCount, 80); ++sector) {
        const std::optional<Structure::CDecoded> decoded = StructureExplain::Explain(reader, sector);
        if (!decoded)
            continue;
        for (const Structure::CField& field : decoded->fields) {
            if (field.offset > decoded->bytes.size() || decoded->bytes.size() - field.offset < field.length)
                std::abort();
            if (!onDrive(field.link))
                std::abort();
        }
        for (const Structure::CFinding& finding : decoded->findings)
            if (!onDrive(finding.goodCopy))
                std::abort();
    }
    for (const Structure::CFinding& finding : StructureExplain::Check(reader))
        if (!onDrive(finding.goodCopy) || finding.text.isEmpty())
            std::abort();
    return 0;
}
