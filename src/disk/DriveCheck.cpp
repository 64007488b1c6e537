#include "disk/DriveCheck.h"

#include "base/Resources.h"
#include "platform/BlkidProbe.h"

#include <cerrno>

namespace DriveCheck {

namespace {

constexpr unsigned kFindingText = 5201; // %1 structure, %2 sector, %3 the finding

std::optional<CDriveSource> SourceOf(const CDriveSnapshot& snapshot, int position)
{
    if (position < CDriveMap::kPhysicalPositions)
        return snapshot.PhysicalSource(position);
    return snapshot.LogicalSource(position - CDriveMap::kPhysicalPositions);
}

}  // namespace

IoResult CKeptSource::Read(std::uint64_t offset, std::span<std::uint8_t> buffer)
{
    IoResult result{offset, buffer.size(), 0, 0};
    // What lies in the head comes from the head, which the probes read whole: asking for a
    // part of it first would make its own request.
    if (offset < CDriveBytes::kHeadBytes && buffer.size() <= CDriveBytes::kHeadBytes - offset) {
        const auto head = m_bytes->Head();
        if (!head) {
            result.error = head.Error().errorNumber != 0 ? head.Error().errorNumber : EIO;
            return result;
        }
        if (offset < head->size()) {
            result.bytes = std::min<std::size_t>(head->size() - offset, buffer.size());
            std::copy_n(head->begin() + static_cast<std::ptrdiff_t>(offset), result.bytes, buffer.begin());
        }
        return result;
    }
    const auto bytes = m_bytes->Bytes(offset, buffer.size());
    if (!bytes) {
        result.error = bytes.Error().errorNumber != 0 ? bytes.Error().errorNumber : EIO;
        return result;
    }
    result.bytes = std::min(bytes->size(), buffer.size());
    std::copy_n(bytes->begin(), result.bytes, buffer.begin());
    return result;
}

IoResult CKeptSource::Write(std::uint64_t offset, std::span<const std::uint8_t> data)
{
    return IoResult{offset, data.size(), 0, EROFS};
}

std::optional<Structure::CDriveFacts> FactsOf(const CDriveSnapshot& snapshot, int position)
{
    const std::optional<CDriveSource> source = SourceOf(snapshot, position);
    if (!source)
        return std::nullopt;
    const auto bytes = snapshot.KeptBytes(*source);
    if (!bytes || (*bytes)->BlockSize() == 0)
        return std::nullopt;
    Structure::CDriveFacts facts;
    facts.sectorSize = (*bytes)->BlockSize();
    facts.sectorCount = (*bytes)->SizeBytes() / facts.sectorSize;
    // Every drive is examined at start-up and on each refresh: the structures and their
    // backups, not whole FAT copies, which `--check` compares.
    facts.wholeTables = false;
    const bool hardDisk = position >= CDriveMap::kFirstHardDisk && position < CDriveMap::kPhysicalPositions;
    if (!hardDisk) {
        std::string fileSystem;
        if (position >= CDriveMap::kPhysicalPositions) {
            if (const auto volume = snapshot.VolumeInfo(position - CDriveMap::kPhysicalPositions))
                fileSystem = volume->fileSystemName;
        }
        facts.volumes.push_back({0, facts.sectorCount, fileSystem});
        return facts;
    }
    facts.wholeDisk = true;
    // The letters on this disk that are known without waiting for other disks' probes.
    const std::string device = snapshot.PhysicalDevice(position);
    for (int letter = 0; letter < CDriveMap::kLogicalPositions; ++letter) {
        if (!snapshot.IsSettled(letter) || snapshot.LogicalDevice(letter) != device)
            continue;
        const auto partition = snapshot.PartitionInfo(letter);
        if (!partition)
            continue;
        const auto volume = snapshot.VolumeInfo(letter);
        facts.volumes.push_back({partition->startBytes / facts.sectorSize, partition->lengthBytes / facts.sectorSize,
                                 volume ? volume->fileSystemName : std::string(), true});
    }
    if (!facts.volumes.empty())
        return facts;
    // A disk without partitions may hold a file system over all of it (a superfloppy). Its own
    // bytes say so: its letter is known only once the disks before it are probed, which may
    // wait on another drive, so the letter names the file system only when it is settled.
    const auto fileSystem = BlkidProbe::ProbeFileSystem(**bytes);
    if (!fileSystem || fileSystem->usage != "filesystem")
        return facts;
    std::string name;
    for (int letter = 0; letter < CDriveMap::kLogicalPositions; ++letter) {
        if (!snapshot.IsSettled(letter) || snapshot.LogicalSource(letter) != source)
            continue;
        if (const auto volume = snapshot.VolumeInfo(letter))
            name = volume->fileSystemName;
        break;
    }
    facts.wholeDisk = false;
    facts.volumes.push_back({0, facts.sectorCount, name, true});
    return facts;
}

Structure::CDriveFacts FactsOfSource(const CDriveSnapshot& snapshot, const CDriveSource& source,
                                     std::uint32_t sectorSize, std::uint64_t sectorCount, bool wholeDisk)
{
    // Only positions known without probing other drives: a letter that waits for them would
    // make this drive's facts wait on a drive that may never answer.
    for (int position = 0; position < CDriveMap::kPhysicalPositions + CDriveMap::kLogicalPositions; ++position) {
        if (position >= CDriveMap::kPhysicalPositions && !snapshot.IsSettled(position - CDriveMap::kPhysicalPositions))
            continue;
        if (SourceOf(snapshot, position) != source)
            continue;
        if (auto facts = FactsOf(snapshot, position); facts && facts->sectorSize == sectorSize)
            return *facts;
        break;
    }
    Structure::CDriveFacts facts;
    facts.sectorSize = sectorSize;
    facts.sectorCount = sectorCount;
    facts.wholeDisk = wholeDisk;
    if (!wholeDisk) {
        facts.volumes.push_back({0, sectorCount, {}});
        return facts;
    }
    const auto table = BlkidProbe::ProbePartitionTable(source);
    if (table.Value())
        for (const BlkidProbe::CTableEntry& entry : *table.Value())
            if (!entry.extended)
                facts.volumes.push_back({entry.startBytes / sectorSize, entry.lengthBytes / sectorSize, {}});
    return facts;
}

std::vector<Structure::CFinding> CheckPosition(const CDriveSnapshot& snapshot, int position)
{
    const std::optional<Structure::CDriveFacts> facts = FactsOf(snapshot, position);
    const std::optional<CDriveSource> source = SourceOf(snapshot, position);
    if (!facts || !source)
        return {};
    const auto bytes = snapshot.KeptBytes(*source);
    // A drive whose head cannot be read is checked no further: the examination has said so,
    // and every structure read would fail again, each with its own log line.
    if (!bytes || !(*bytes)->Head())
        return {};
    // The kept bytes are the snapshot's reads, whose failures the examination logs.
    CKeptSource kept(*bytes);
    Structure::CStructureReader reader(kept, *facts);
    return Structure::Check(reader);
}

std::vector<DiskTexts::LabelValue> FindingLines(const std::vector<Structure::CFinding>& findings)
{
    std::vector<DiskTexts::LabelValue> lines;
    for (const Structure::CFinding& finding : findings)
        lines.push_back({kLabelFinding, CResources::String(kFindingText)
                                            .arg(QString::fromStdString(finding.structure))
                                            .arg(finding.sector)
                                            .arg(finding.text)});
    return lines;
}

}  // namespace DriveCheck
