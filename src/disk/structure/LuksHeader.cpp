/*
 * Recognises and decodes LUKS disk encryption headers, both version 1 and the primary and
 * secondary binary headers of version 2. Version decides from the magic and the version number,
 * and Recognise needs nothing more. Decode reads the first sector to learn the version, then as
 * many sectors as that header takes, and passes the bytes to Luks1Fields or Luks2Fields. Numbers
 * are read as big-endian, and offsets found in the header become links to drive sectors.
 */
#include "disk/structure/LuksHeader.h"

#include "disk/structure/FsFields.h"

namespace Structure {
namespace {

using Fs::Bytes;

constexpr std::string_view kPrimaryMagic{"LUKS\xBA\xBE", 6};
constexpr std::string_view kSecondaryMagic{"SKUL\xBA\xBE", 6};
// The fixed fields and the key slots: 208 + 8 × 48 = 592.
constexpr std::uint32_t kLuks1HeaderBytes = 592;
constexpr std::uint32_t kLuks2BinaryBytes = 4096;
constexpr std::uint32_t kKeySlots = 8;
constexpr std::uint32_t kKeySlotBytes = 48;
constexpr std::uint32_t kKeySlotsOffset = 208;
constexpr std::uint32_t kKeySlotEnabled = 0x00AC71F3;
constexpr std::uint32_t kKeySlotDisabled = 0x0000DEAD;
constexpr std::uint64_t kLuksSectorBytes = 512;  // the unit of LUKS1's offsets

// 1 or 2 for a header that begins `bytes`, 0 otherwise.
unsigned Version(Bytes bytes, bool* secondary = nullptr)
{
    const bool primaryMagic = Fs::Holds(bytes, 0, kPrimaryMagic);
    const bool secondaryMagic = Fs::Holds(bytes, 0, kSecondaryMagic);
    // Set even when the result is 0, so it means something only together with a non-zero version.
    if (secondary)
        *secondary = secondaryMagic;
    const auto version = static_cast<unsigned>(Fs::Be(bytes, 6, 2));
    // The secondary magic exists only in LUKS2, so together with version 1 it is refused.
    if ((primaryMagic && (version == 1 || version == 2)) || (secondaryMagic && version == 2))
        return version;
    return 0;
}

void AddNumber(CFieldBuilder& list, Bytes bytes, std::uint32_t offset, std::uint32_t length, const char* name,
               std::optional<std::uint64_t> link = std::nullopt)
{
    // Reads the value and places the field at the same offset, so bytes must start where the
    // list's offsets start. For a key slot, both are relative to the slot.
    list.Add(offset, length, name, QString::number(Fs::Be(bytes, offset, length)), link);
}

void Luks1Fields(Bytes bytes, std::uint64_t volumeFirst, std::uint32_t driveBytes, std::vector<CField>& fields)
{
    // Turns an offset in 512-byte units from the header's start into a drive sector. With the
    // volume at 2048 and an offset of 4096, that is 6144 on 512-byte sectors and 2048 + 512 = 2560
    // on 4096-byte sectors.
    const auto drive = [&](std::uint64_t luksSector) { return volumeFirst + luksSector * kLuksSectorBytes / driveBytes; };
    CFieldBuilder list(bytes, fields);
    list.Add(0, 6, "magic", Fs::RawText(bytes, 0, 6));
    AddNumber(list, bytes, 6, 2, "version");
    list.Add(8, 32, "cipher-name", Fs::Latin1Text(bytes, 8, 32));
    list.Add(40, 32, "cipher-mode", Fs::Latin1Text(bytes, 40, 32));
    list.Add(72, 32, "hash-spec", Fs::Latin1Text(bytes, 72, 32));
    AddNumber(list, bytes, 104, 4, "payload-offset", drive(Fs::Be(bytes, 104, 4)));
    AddNumber(list, bytes, 108, 4, "key-bytes");
    list.Add(112, 20, "mk-digest", Fs::RawText(bytes, 112, 20));
    list.Add(132, 32, "mk-digest-salt", Fs::RawText(bytes, 132, 32));
    AddNumber(list, bytes, 164, 4, "mk-digest-iter");
    list.Add(168, 40, "uuid", Fs::Latin1Text(bytes, 168, 40));
    for (std::uint32_t slot = 0; slot < kKeySlots; ++slot) {
        const std::uint32_t base = kKeySlotsOffset + slot * kKeySlotBytes;
        CFieldBuilder entry(bytes, fields, base, "key-slot[" + std::to_string(slot) + "].");
        // The slot's own 48 bytes, so the offsets below match those of the entry builder. Slot 1
        // begins at 208 + 48 = 256.
        const Bytes own = bytes.subspan(base, kKeySlotBytes);
        const std::uint64_t active = Fs::Be(own, 0, 4);
        QString state = HexValue(active, 8);
        // Any other value is shown as bare hex, which makes a damaged slot state stand out.
        if (active == kKeySlotEnabled)
            state += QStringLiteral(" ENABLED");
        else if (active == kKeySlotDisabled)
            state += QStringLiteral(" DISABLED");
        entry.Add(0, 4, "active", state);
        AddNumber(entry, own, 4, 4, "iterations");
        entry.Add(8, 32, "salt", Fs::RawText(own, 8, 32));
        AddNumber(entry, own, 40, 4, "key-material-offset", drive(Fs::Be(own, 40, 4)));
        AddNumber(entry, own, 44, 4, "stripes");
    }
}

// The primary binary header links to the secondary; the secondary holds its own offset.
void Luks2Fields(Bytes bytes, std::uint64_t headerSector, bool secondary, std::uint32_t driveBytes,
                 std::vector<CField>& fields)
{
    CFieldBuilder list(bytes, fields);
    const std::uint64_t headerBytes = Fs::Be(bytes, 8, 8);
    const std::uint64_t ownOffset = Fs::Be(bytes, 256, 8);
    list.Add(0, 6, "magic", Fs::RawText(bytes, 0, 6));
    AddNumber(list, bytes, 6, 2, "version");
    std::optional<std::uint64_t> secondaryLink;
    // The secondary header follows directly after the primary's hdr_size bytes. The link needs a
    // size that covers the binary header and ends on a drive sector: 16384 bytes on 512-byte
    // sectors lead 32 sectors on.
    if (!secondary && headerBytes >= kLuks2BinaryBytes && headerBytes % driveBytes == 0)
        secondaryLink = headerSector + headerBytes / driveBytes;
    AddNumber(list, bytes, 8, 8, "hdr_size", secondaryLink);
    AddNumber(list, bytes, 16, 8, "seqid");
    list.Add(24, 48, "label", Fs::Latin1Text(bytes, 24, 48));
    list.Add(72, 32, "checksum_alg", Fs::Latin1Text(bytes, 72, 32));
    list.Add(104, 64, "salt", Fs::RawText(bytes, 104, 64));
    list.Add(168, 40, "uuid", Fs::Latin1Text(bytes, 168, 40));
    list.Add(208, 48, "subsystem", Fs::Latin1Text(bytes, 208, 48));
    std::optional<std::uint64_t> primaryLink;
    // Goes back by the header's own offset to the primary: at sector 2080 with offset 16384 and
    // 512-byte sectors, 2080 - 32 = 2048. An offset larger than the position would wrap round, so
    // it gets no link.
    if (secondary && ownOffset % driveBytes == 0 && ownOffset / driveBytes <= headerSector)
        primaryLink = headerSector - ownOffset / driveBytes;
    AddNumber(list, bytes, 256, 8, "hdr_offset", primaryLink);
    list.Add(264, 184, "_padding", Fs::RawText(bytes, 264, 184));
    list.Add(448, 64, "csum", Fs::RawText(bytes, 448, 64));
    // Completes the 4096 bytes, so the fields cover the binary header without a gap.
    list.Add(512, 7 * 512, "_padding4096", Fs::RawText(bytes, 512, 7 * 512));
}

bool Recognise(const CDriveFacts&, std::uint64_t, std::span<const std::uint8_t> bytes)
{
    return Version(bytes) != 0;
}

std::optional<CDecoded> Decode(CStructureReader& reader, std::uint64_t sector)
{
    const CDriveFacts& facts = reader.Facts();
    const auto first = reader.Sector(sector);
    bool secondary = false;
    const unsigned version = first ? Version(*first, &secondary) : 0;
    if (version == 0)
        return std::nullopt;
    const std::uint32_t length = version == 1 ? kLuks1HeaderBytes : kLuks2BinaryBytes;
    // Rounds up to whole sectors: the 592 bytes of LUKS1 take two sectors of 512 or one of 4096.
    auto bytes = reader.Sectors(sector, (length + facts.sectorSize - 1) / facts.sectorSize);
    if (!bytes)
        return std::nullopt;
    // Cuts off what the last sector holds beyond the header, so that 1024 bytes read for LUKS1
    // become 592.
    bytes->resize(length);
    CDecoded decoded;
    decoded.id = "luks";
    decoded.title = Fs::Text(version == 1 ? kTextLuks1 : secondary ? kTextLuks2Secondary : kTextLuks2);
    decoded.firstSector = sector;
    decoded.bytes = std::move(*bytes);
    if (version == 1)
        Luks1Fields(decoded.bytes, sector, facts.sectorSize, decoded.fields);
    else
        Luks2Fields(decoded.bytes, sector, secondary, facts.sectorSize, decoded.fields);
    // Must follow the field functions, which compute links from header values without comparing
    // them with the drive's size.
    Fs::KeepLinksOnDrive(decoded, reader.Facts());
    return decoded;
}

} // namespace

const CModule kLuksModule{"luks", Recognise, Decode, nullptr};

} // namespace Structure
