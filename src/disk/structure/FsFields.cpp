/*
 * Gives the file-system modules their bounded readers for big-endian numbers and text, their
 * volume lookup, and the check of a structure against its backup. CompareCopies first sorts out
 * invalid copies, then compares bytes, and calls DifferingFields to name what differs for the
 * finding. Readers return 0, false or empty text when the range does not fit. The functions keep
 * no state between calls.
 */
#include "disk/structure/FsFields.h"

#include "base/Resources.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace Structure::Fs {

std::uint64_t Be(Bytes bytes, std::size_t offset, std::size_t width)
{
    if (width == 0 || width > 8 || offset > bytes.size() || bytes.size() - offset < width)
        return 0;
    // Each step moves the earlier bytes up by eight bits: 12 34 gives 0x12, then 0x1234.
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value = (value << 8) | bytes[offset + i];
    return value;
}

bool Holds(Bytes bytes, std::size_t offset, std::string_view text)
{
    return offset <= bytes.size() && bytes.size() - offset >= text.size() &&
           std::memcmp(bytes.data() + offset, text.data(), text.size()) == 0;
}

QString Latin1Text(Bytes bytes, std::size_t offset, std::size_t length)
{
    QString text;
    // The whole length must fit, even if a zero would end the text sooner.
    if (offset > bytes.size() || bytes.size() - offset < length)
        return text;
    // Latin-1 codes equal the first 256 Unicode code points, so each byte converts directly.
    for (std::size_t i = 0; i < length && bytes[offset + i] != 0; ++i)
        text += QChar(static_cast<char16_t>(bytes[offset + i]));
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

QString RawText(Bytes bytes, std::size_t offset, std::size_t length)
{
    constexpr std::size_t kShown = 16;
    QString text;
    if (offset > bytes.size() || bytes.size() - offset < length)
        return text;
    // A length of 20 shows 16 bytes and then the " ..." mark, but all 20 had to fit.
    for (std::size_t i = 0; i < std::min(length, kShown); ++i) {
        if (i)
            text += QLatin1Char(' ');
        text += HexBytes(bytes, offset + i, 1);
    }
    if (length > kShown)
        text += QStringLiteral(" ...");
    return text;
}

QString UuidText(Bytes bytes, std::size_t offset)
{
    QString text;
    if (offset > bytes.size() || bytes.size() - offset < 16)
        return text;
    for (std::size_t i = 0; i < 16; ++i) {
        // Dashes before these bytes give the 8-4-4-4-12 grouping. Unlike GuidText, no group is
        // reordered and the digits are lower case.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += QLatin1Char('-');
        text += HexBytes(bytes, offset + i, 1).toLower();
    }
    return text;
}

CVolumeFact VolumeAt(const CDriveFacts& facts, std::uint64_t sector)
{
    for (const CVolumeFact& volume : facts.volumes) {
        // Subtracting avoids the overflow that first sector plus count could cause. With first
        // sector 2048 and count 100, sector 2147 matches and 2148 does not. If volumes overlap,
        // the first in the list wins.
        if (sector >= volume.firstSector && sector - volume.firstSector < volume.sectorCount)
            return volume;
    }
    CVolumeFact volume;
    volume.firstSector = sector;
    // A sector at or past the drive's end gets a count of 0 rather than a wrapped one.
    volume.sectorCount = facts.sectorCount > sector ? facts.sectorCount - sector : 0;
    return volume;
}

bool IsFileSystem(const CVolumeFact& volume, std::string_view name)
{
    // The lengths must match first, because std::equal is given no end for the second range.
    return volume.fileSystem.size() == name.size() &&
           std::equal(name.begin(), name.end(), volume.fileSystem.begin(), [](char x, char y) {
               // std::tolower is undefined for negative values other than EOF, which a plain char
               // can hold, hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

void KeepLinksOnDrive(CDecoded& decoded, const CDriveFacts& facts)
{
    for (CField& field : decoded.fields) {
        // Sectors count from 0, so on a drive of 1000 sectors a link to 999 stays and one to 1000
        // goes. The field itself remains in the table.
        if (field.link && *field.link >= facts.sectorCount)
            field.link.reset();
    }
}

bool MayHold(const CVolumeFact& volume, std::initializer_list<std::string_view> names)
{
    // This test comes first so that it also overrules an empty file-system name.
    if (volume.checkedAsLetter)
        return false;
    if (volume.fileSystem.empty())
        return true;
    return std::any_of(names.begin(), names.end(), [&](std::string_view name) { return IsFileSystem(volume, name); });
}

QStringList DifferingFields(const std::vector<CField>& fields, Bytes a, Bytes b)
{
    // Only the length both copies share is compared, so bytes beyond the shorter one are not
    // looked at.
    const std::size_t size = std::min(a.size(), b.size());
    std::vector<bool> covered(size, false);
    QStringList names;
    for (const CField& field : fields) {
        bool differs = false;
        // Field offsets index both spans directly, so each must begin at the structure's start.
        // Widening to size_t before adding keeps a large offset plus length from wrapping at 32
        // bits.
        for (std::size_t i = field.offset; i < std::size_t{field.offset} + field.length && i < size; ++i) {
            covered[i] = true;
            differs = differs || a[i] != b[i];
        }
        const QString name = QString::fromStdString(field.name);
        // Fields that share a name are listed once, at the place of the first that differs.
        if (differs && !names.contains(name))
            names << name;
    }
    for (std::size_t i = 0; i < size; ++i) {
        if (!covered[i] && a[i] != b[i]) {
            names << Text(kTextOtherBytes);
            break;
        }
    }
    return names;
}

std::optional<CFinding> CompareCopies(const std::string& structure, const CCopies& copies,
                                      const std::vector<CField>& fields, const CCopyTexts& texts)
{
    const QString backupSector = QString::number(copies.backupSector);
    // With both copies invalid there is no good copy to name. Handling this first means each of
    // the next two branches can take the other copy as valid.
    if (!copies.primaryValid && !copies.backupValid)
        return CFinding{structure, copies.primarySector, Text(texts.bothInvalid, {backupSector}), std::nullopt};
    if (!copies.primaryValid)
        return CFinding{structure, copies.primarySector, Text(texts.primaryInvalid, {backupSector}),
                        copies.backupSector};
    if (!copies.backupValid)
        return CFinding{structure, copies.backupSector, Text(texts.backupInvalid, {backupSector}),
                        copies.primarySector};
    // Passing both end iterators makes copies of unequal length count as different.
    if (std::equal(copies.primary.begin(), copies.primary.end(), copies.backup.begin(), copies.backup.end()))
        return std::nullopt;
    const QString differing = DifferingFields(fields, copies.primary, copies.backup).join(QStringLiteral(", "));
    return CFinding{structure, copies.primarySector, Text(texts.differs, {backupSector, differing}),
                    copies.backupSector};
}

QString Text(unsigned stringId, const QStringList& arguments)
{
    QString text = CResources::String(stringId);
    // Each arg call fills the lowest-numbered marker left, so the list order must follow %1, %2
    // and so on.
    for (const QString& argument : arguments)
        text = text.arg(argument);
    return text;
}

}  // namespace Structure::Fs
