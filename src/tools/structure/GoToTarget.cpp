/*
 * Turns typed text into a place on the drive in two steps. Parse settles what the text means
 * without touching the drive, and Place then works out sector and byte. Sectors and byte offsets
 * are plain arithmetic. For clusters and records, Place reads the head of the volume once and
 * hands it to ClusterOffset or RecordOffset, which answer with an offset inside the volume; Place
 * adds the volume's start and AtByte checks the end of the drive. Errors travel back as CError
 * values, and sizes taken from disk are checked before they are used in shifts or divisions.
 */
#include "tools/structure/GoToTarget.h"

#include "base/DeviceLog.h"
#include "base/ExtString.h"
#include "disk/structure/Fields.h"
#include "platform/BootSector.h"
#include "platform/SectorDevice.h"
#include "tools/ntfs/NtfsRecord.h"
#include "tools/ToolsLog.h"

#include <limits>
#include <optional>
#include <vector>

namespace GoTo {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Digits only, in `base` (10 or 16); nothing for an empty text or another character, kMax + an
// overflow flag for a number past 64 bits.
std::optional<std::uint64_t> Digits(QStringView text, int base, bool& overflow)
{
    // Callers count on this for a bare "0x" or "c:", which leaves no digits and so is not
    // understood.
    if (text.isEmpty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const QChar c : text) {
        int digit = -1;
        // Letters match in lower case alone; Parse lowers the whole text beforehand.
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digit = c.unicode() - '0';
        else if (base == 16 && c >= QLatin1Char('a') && c <= QLatin1Char('f'))
            digit = c.unicode() - 'a' + 10;
        if (digit < 0)
            return std::nullopt;
        // Tests before multiplying, as the product itself would wrap. In decimal,
        // 1844674407370955161 may still take a 5, which gives exactly kMax, but not a 6.
        if (value > (kMax - static_cast<std::uint64_t>(digit)) / static_cast<std::uint64_t>(base))
            overflow = true;
        // The loop goes on after an overflow so that a wrong character further on still makes the
        // text not understood. The value has wrapped by then, so callers look at the flag first.
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    }
    return value;
}

// A number after "c:" or "mft:": decimal, or hexadecimal after "0x".
std::variant<std::uint64_t, CError> Number(QStringView text, const QString& typed)
{
    // `text` is the trimmed, lowered part after the prefix; `typed` is what the user entered, kept
    // for the error to quote.
    bool overflow = false;
    const bool hex = text.startsWith(u"0x");
    const std::optional<std::uint64_t> value = Digits(hex ? text.mid(2) : text, hex ? 16 : 10, overflow);
    if (!value)
        return CError{kNotUnderstood, typed};
    if (overflow)
        return CError{kTooLarge, {}};
    return *value;
}

// Gives the full length or nothing: a short read counts as a failure. The failure is logged here,
// so callers just turn it into kUnreadable.
std::optional<Bytes> ReadBytes(CSectorSource& reader, const CDriveSource& source, std::uint64_t offset,
                               std::size_t length)
{
    Bytes bytes(length);
    const IoResult read = reader.Read(offset, bytes);
    if (!read.Complete()) {
        LogDeviceFailure(lcTools, ReadFailureLogText(source, read));
        return std::nullopt;
    }
    return bytes;
}

// Compares up to the terminating zero of `text`, which is not compared itself. A text running past
// the end of the bytes does not match.
bool HasText(const Bytes& bytes, std::size_t offset, const char* text)
{
    for (std::size_t i = 0; text[i]; ++i)
        if (offset + i >= bytes.size() || bytes[offset + i] != static_cast<std::uint8_t>(text[i]))
            return false;
    return true;
}

// The first bytes of a volume: its boot sector and, at 1024, an ext superblock.
constexpr std::size_t kVolumeHeadBytes = 2048;
// The furthest field read, at 0x150 from here, ends at byte 1364 and so lies inside the 2048 bytes
// of the head.
constexpr std::size_t kExtSuperblock = 1024;

CError Unreadable(std::uint64_t sector)
{
    return CError{kUnreadable, QString::number(sector)};
}

// The byte offset of cluster `cluster` in the volume whose first bytes are `head`.
std::variant<std::uint64_t, CError> ClusterOffset(const Bytes& head, std::uint64_t cluster)
{
    // Takes the highest valid cluster number, not the count, as that is what the message names.
    const auto past = [](std::uint64_t last) { return CError{kPastLastCluster, QString::number(last)}; };
    const std::span<const std::uint8_t> boot(head.data(), 512);
    // NTFS counts clusters from 0 at the volume's first sector, so no data area offset is added.
    // With 8 sectors of 512 bytes, cluster 4 lies at 16384.
    if (const BootSector::CLayoutResult parsed = BootSector::ParseNtfs(boot);
        const auto* layout = std::get_if<BootSector::CClusterLayout>(&parsed)) {
        if (cluster >= layout->totalClusters)
            return past(layout->totalClusters - 1);
        return cluster * layout->sectorsPerCluster * layout->bytesPerSector;
    }
    if (HasText(head, 3, "EXFAT   ")) {
        // 0x58 cluster heap offset (sectors), 0x5C cluster count, 0x6C and 0x6D the shifts of
        // bytes per sector and sectors per cluster.
        const std::uint64_t heapSector = Structure::Le<std::uint32_t>(head, 0x58);
        const std::uint64_t clusterCount = Structure::Le<std::uint32_t>(head, 0x5C);
        const unsigned sectorShift = head[0x6C];
        const unsigned clusterShift = head[0x6D];
        // Allows sectors of 512 to 4096 bytes and clusters up to 32 MiB (2^25). The sector shift
        // has to be tested first: above 25, the unsigned subtraction would wrap and let any
        // cluster shift through. These limits also keep the shifts below within 64 bits.
        if (sectorShift < 9 || sectorShift > 12 || clusterShift > 25 - sectorShift || clusterCount == 0)
            return CError{kNoClusterVolume, {}};
        if (cluster < 2)
            return CError{kFirstFatCluster, {}};
        // Numbering starts at 2, so the last cluster is the count plus 1: 100 clusters are
        // numbered 2 to 101.
        if (cluster - 2 >= clusterCount)
            return past(clusterCount + 1);
        // With the heap at sector 2048, 8 sectors per cluster and 512-byte sectors, cluster 5 lies
        // at sector 2048 + 24 = 2072, byte 1060864.
        return (heapSector + ((cluster - 2) << clusterShift)) << sectorShift;
    }
    if (const BootSector::CLayoutResult parsed = BootSector::ParseFat(boot);
        const auto* layout = std::get_if<BootSector::CClusterLayout>(&parsed)) {
        if (cluster < 2)
            return CError{kFirstFatCluster, {}};
        if (cluster - 2 >= layout->totalClusters)
            return past(layout->totalClusters + 1);
        // The first data sector is where cluster 2 begins, hence the subtraction.
        return (layout->firstDataSector + (cluster - 2) * layout->sectorsPerCluster) * layout->bytesPerSector;
    }
    // ext2/3/4: 0x38 magic EF53, 0x18 log2(block size) - 10, 0x04 blocks (low half), 0x150 the
    // high half when the 64-bit feature (incompat 0x80 at 0x60) is set.
    if (Structure::Le<std::uint16_t>(head, kExtSuperblock + 0x38) == 0xEF53) {
        const std::uint64_t logBlock = Structure::Le<std::uint32_t>(head, kExtSuperblock + 0x18);
        // Six stands for blocks of 64 KiB (1024 << 6). The bound also keeps the shifts below in
        // range.
        if (logBlock > 6)
            return CError{kNoClusterVolume, {}};
        std::uint64_t blocks = Structure::Le<std::uint32_t>(head, kExtSuperblock + 0x04);
        if (Structure::Le<std::uint32_t>(head, kExtSuperblock + 0x60) & 0x80)
            blocks |= std::uint64_t{Structure::Le<std::uint32_t>(head, kExtSuperblock + 0x150)} << 32;
        // Refuses a block count whose size in bytes would not fit 64 bits, so the shift at the end
        // cannot lose bits for a block below the count.
        if (blocks == 0 || blocks > kMax >> (10 + logBlock))
            return CError{kNoClusterVolume, {}};
        if (cluster >= blocks)
            return past(blocks - 1);
        // Blocks count from 0 at the volume's start: with 4096-byte blocks, block 3 lies at 12288.
        return cluster << (10 + logBlock);
    }
    return CError{kNoClusterVolume, {}};
}

// One run of a non-resident attribute: `clusters` clusters from virtual cluster `vcn`, at
// logical cluster `lcn` (nothing for a sparse run).
struct CRun
{
    std::uint64_t vcn = 0;
    std::uint64_t clusters = 0;
    std::optional<std::uint64_t> lcn;
};

// The mapping pairs from `offset` of `attribute`; they stop at the end marker, at a pair that
// does not lie inside the attribute, or at a logical cluster below zero.
std::vector<CRun> Runs(std::span<const std::uint8_t> attribute, std::size_t offset, std::uint64_t firstVcn)
{
    std::vector<CRun> runs;
    std::uint64_t vcn = firstVcn;
    std::int64_t lcn = 0;
    while (offset < attribute.size() && attribute[offset] != 0) {
        // The header byte holds two sizes: the low half says how many bytes the run's length
        // takes, the high half how many its cluster offset takes. The bytes 21 10 00 02 mean 16
        // clusters at cluster 512; a following 11 08 F0 means 8 clusters at 512 - 16 = 496.
        const unsigned lengthBytes = attribute[offset] & 0x0F;
        const unsigned offsetBytes = attribute[offset] >> 4;
        if (lengthBytes == 0 || lengthBytes > 8 || offsetBytes > 8
            || offset + 1 + lengthBytes + offsetBytes > attribute.size())
            break;
        std::uint64_t clusters = 0;
        // Both numbers are little endian, so the loops start at the last byte.
        for (unsigned i = lengthBytes; i-- > 0;)
            clusters = (clusters << 8) | attribute[offset + 1 + i];
        CRun run{vcn, clusters, std::nullopt};
        // No offset bytes mark a sparse run. It keeps `lcn` empty but still takes up virtual
        // clusters, and the next offset counts from the last run that had a place.
        if (offsetBytes != 0) {
            std::uint64_t delta = 0;
            for (unsigned i = offsetBytes; i-- > 0;)
                delta = (delta << 8) | attribute[offset + 1 + lengthBytes + i];
            // Sign-extend the offset's top byte.
            if (offsetBytes < 8 && (delta >> (8 * offsetBytes - 1)) & 1)
                delta |= kMax << (8 * offsetBytes);
            // Each offset is relative to the previous one, so the sum has to be kept across runs.
            lcn += static_cast<std::int64_t>(delta);
            if (lcn < 0)
                break;
            run.lcn = static_cast<std::uint64_t>(lcn);
        }
        // Keeps the virtual cluster count from wrapping, which would make later runs seem to cover
        // low clusters.
        if (clusters > kMax - vcn)
            break;
        runs.push_back(run);
        vcn += clusters;
        offset += 1 + lengthBytes + offsetBytes;
    }
    return runs;
}

// The byte offset of record `record` in the NTFS volume whose boot sector begins `head`.
std::variant<std::uint64_t, CError> RecordOffset(const Bytes& head, std::uint64_t record, CSectorSource& reader,
                                                 std::uint64_t volumeByte, const CDrive& drive)
{
    const BootSector::CLayoutResult parsed = BootSector::ParseNtfs(std::span<const std::uint8_t>(head.data(), 512));
    const auto* layout = std::get_if<BootSector::CClusterLayout>(&parsed);
    if (!layout)
        return CError{kNoNtfsVolume, {}};
    const std::uint64_t clusterBytes = std::uint64_t{layout->sectorsPerCluster} * layout->bytesPerSector;
    // 0x40 clusters per record, a signed byte: below zero, the record is 2^-n bytes.
    const auto perRecord = static_cast<std::int8_t>(head[0x40]);
    // A stored 0xF6 is -10 and means 1024 bytes; a stored 1 means one cluster. Zero comes out as 1
    // byte and anything below -31 as 0, and the range check that follows refuses both. That check
    // also keeps zero out of the divisions further down.
    const std::uint64_t recordBytes = perRecord > 0 ? perRecord * clusterBytes
                                                    : perRecord >= -31 ? std::uint64_t{1} << -perRecord : 0;
    if (recordBytes < 512 || recordBytes > 65536)
        return CError{kNoNtfsVolume, {}};
    const std::uint64_t mftByte = volumeByte + layout->mftCluster * clusterBytes;
    // The first record of the MFT describes the MFT itself, so its runs tell where all the other
    // records lie, even when the table is in pieces.
    const std::optional<Bytes> mftRecord = ReadBytes(reader, drive.source, mftByte, recordBytes);
    if (!mftRecord)
        return Unreadable(mftByte / drive.bytesPerSector);
    const std::optional<Bytes> fixed = Ntfs::FixedUp(*mftRecord);
    const CNtfsRecordInfo info = Ntfs::ParseRecord(*mftRecord);
    if (!fixed || info.type != kFileRecord)
        return CError{kNoSuchRecord, QString::number(record)};
    const std::span<const std::uint8_t> bytes(*fixed);
    for (const CNtfsEntry& entry : info.entries) {
        if (entry.type != Ntfs::kData || entry.resident)
            continue;
        // Non-resident header: 0x04 length, 0x09 name length (the unnamed stream), 0x10 first
        // virtual cluster, 0x20 mapping pairs offset, 0x30 data size.
        const std::span<const std::uint8_t> attribute = bytes.subspan(entry.offset);
        const auto length = Ntfs::ReadU32(attribute, 0x04);
        const auto nameLength = Ntfs::ReadU8(attribute, 0x09);
        const auto firstVcn = Ntfs::ReadU64(attribute, 0x10);
        const auto pairs = Ntfs::ReadU16(attribute, 0x20);
        const auto dataSize = Ntfs::ReadU64(attribute, 0x30);
        // A field that could not be read, a named stream or a length beyond the record makes the
        // search go on with the next attribute.
        if (!length || !nameLength || !firstVcn || !pairs || !dataSize || *nameLength != 0
            || *length > attribute.size())
            continue;
        // Whole records in the stream: 262144 bytes of 1024-byte records give 256, so 255 is the
        // last number. Passing this check also means that the product below cannot overflow.
        if (record >= *dataSize / recordBytes)
            return CError{kNoSuchRecord, QString::number(record)};
        const std::uint64_t inMft = record * recordBytes;
        // Record 37 of 1024 bytes starts at 37888 in the MFT, which with 4096-byte clusters is
        // virtual cluster 9 and 1024 bytes into it. In a run from virtual cluster 0 at cluster
        // 786432, that is byte 786441 * 4096 + 1024 of the volume.
        const std::uint64_t vcn = inMft / clusterBytes;
        for (const CRun& run : Runs(attribute.first(*length), *pairs, *firstVcn)) {
            // The order matters: the subtraction would wrap for a cluster before the run.
            if (vcn < run.vcn || vcn - run.vcn >= run.clusters)
                continue;
            // A sparse run has no clusters on the drive, so there is no place to go to.
            if (!run.lcn)
                break;
            return (*run.lcn + (vcn - run.vcn)) * clusterBytes + inMft % clusterBytes;
        }
        // The first unnamed non-resident data attribute decides; when its runs do not cover the
        // record, the search ends.
        break;
    }
    return CError{kNoSuchRecord, QString::number(record)};
}

std::variant<CPlace, CError> AtByte(std::uint64_t byte, const CDrive& drive)
{
    // With 512-byte sectors, byte 127000 is sector 248, byte 24.
    const std::uint64_t sector = byte / drive.bytesPerSector;
    if (sector >= drive.totalSectors)
        return CError{kPastDriveEnd, QString::number(drive.totalSectors)};
    return CPlace{sector, static_cast<std::uint32_t>(byte % drive.bytesPerSector)};
}

}  // namespace

QString CError::Text() const
{
    const QString text = CExtString(textId);
    // Errors built with {} have a null argument and show the text as it is.
    return argument.isNull() ? text : text.arg(argument);
}

std::variant<CTarget, CError> Parse(QStringView typed)
{
    // Lowering once lets the prefixes, hexadecimal digits and units below be compared in one case.
    // Errors quote `typed` instead, in the user's own spelling.
    const QString text = typed.trimmed().toString().toLower();
    if (text.isEmpty())
        return CError{kEmpty, {}};
    const std::pair<QStringView, Kind> prefixes[] = {{u"c:", Kind::Cluster}, {u"mft:", Kind::MftRecord}};
    for (const auto& [prefix, kind] : prefixes) {
        if (!text.startsWith(prefix))
            continue;
        const std::variant<std::uint64_t, CError> number =
            Number(QStringView(text).mid(prefix.size()).trimmed(), typed.trimmed().toString());
        if (const auto* error = std::get_if<CError>(&number))
            return *error;
        return CTarget{kind, std::get<std::uint64_t>(number)};
    }
    bool overflow = false;
    // A hexadecimal number is a byte offset and takes no unit: "0x1b" is 27, and "0x10k" is not
    // understood.
    if (text.startsWith(u"0x")) {
        const std::optional<std::uint64_t> value = Digits(QStringView(text).mid(2), 16, overflow);
        if (!value)
            return CError{kNotUnderstood, typed.trimmed().toString()};
        if (overflow)
            return CError{kTooLarge, {}};
        return CTarget{Kind::Byte, *value};
    }
    qsizetype digits = 0;
    // isDigit also accepts digits of other scripts; the second test keeps to 0 to 9.
    while (digits < text.size() && text[digits].isDigit() && text[digits] <= QLatin1Char('9'))
        ++digits;
    const std::optional<std::uint64_t> value = Digits(QStringView(text).first(digits), 10, overflow);
    // Trimmed, so "124 k" reads like "124k". Whatever is left has to be a known unit: "1.5k"
    // leaves ".5k" and is not understood.
    const QStringView unit = QStringView(text).mid(digits).trimmed();
    struct CUnit
    {
        QStringView names[2];
        std::uint64_t bytes;
    };
    static const CUnit kUnits[] = {
        {{u"b", u"b"}, 1}, {{u"k", u"kib"}, 1ull << 10}, {{u"m", u"mib"}, 1ull << 20}, {{u"g", u"gib"}, 1ull << 30}};
    if (!value)
        return CError{kNotUnderstood, typed.trimmed().toString()};
    if (overflow)
        return CError{kTooLarge, {}};
    if (unit.isEmpty())
        return CTarget{Kind::Sector, *value};
    for (const CUnit& known : kUnits) {
        if (unit != known.names[0] && unit != known.names[1])
            continue;
        // Divides rather than multiplies, so the test cannot overflow itself. The largest number
        // "g" takes is 17179869183.
        if (*value > kMax / known.bytes)
            return CError{kTooLarge, {}};
        return CTarget{Kind::Byte, *value * known.bytes};
    }
    return CError{kNotUnderstood, typed.trimmed().toString()};
}

// Has to name the same kinds that leave the switch in Place and go on to the reader.
bool NeedsReading(const CTarget& target)
{
    return target.kind == Kind::Cluster || target.kind == Kind::MftRecord;
}

std::variant<CPlace, CError> Place(const CTarget& target, const CDrive& drive, CSectorSource* reader)
{
    switch (target.kind) {
    case Kind::Sector:
        if (target.value >= drive.totalSectors)
            return CError{kPastDriveEnd, QString::number(drive.totalSectors)};
        return CPlace{target.value, 0};
    case Kind::Byte: return AtByte(target.value, drive);
    case Kind::Cluster:
    case Kind::MftRecord: break;
    }
    // The null check comes before the first use of the reader.
    if (!reader)
        return CError{kUnreadable, QString::number(drive.volumeFirstSector)};
    const std::uint64_t volumeByte = drive.volumeFirstSector * drive.bytesPerSector;
    const std::optional<Bytes> head = ReadBytes(*reader, drive.source, volumeByte, kVolumeHeadBytes);
    if (!head)
        return Unreadable(drive.volumeFirstSector);
    const std::variant<std::uint64_t, CError> offset =
        target.kind == Kind::Cluster ? ClusterOffset(*head, target.value)
                                     : RecordOffset(*head, target.value, *reader, volumeByte, drive);
    if (const auto* error = std::get_if<CError>(&offset))
        return *error;
    const std::uint64_t inVolume = std::get<std::uint64_t>(offset);
    // Tested before adding, as a sum that wrapped would name a sector near the start of the drive.
    if (inVolume > kMax - volumeByte)
        return CError{kPastDriveEnd, QString::number(drive.totalSectors)};
    // A cluster the volume claims to have can still lie past the drive's end, which AtByte
    // refuses.
    return AtByte(volumeByte + inVolume, drive);
}

}  // namespace GoTo
