/*
 * Converts between a sector, head and track and the absolute sector number, and builds the texts
 * that name a position. A geometry count of 0 means that the drive lacks that part: the
 * conversions then leave it at 0 and the texts leave it out. SectorStepForKey stands apart and
 * translates keys for the number fields.
 */
#include "view/SectorPosition.h"

#include "base/ExtString.h"

#include <Qt>

namespace {

// Ids of the words in the string table, from which CExtString builds the translated text.
enum : unsigned {
    kSectorWord = 2720,
    kHeadWord = 2721,
    kTrackWord = 2722,
    kDumpOn = 2750,
};

// Pads to `width` with zeros for file names and with blanks for titles.
QString Decimal(std::uint64_t value, int width, bool zeroFill)
{
    return CExtString().FormatNumber64(value, 10, width, zeroFill);
}

}  // namespace

std::uint64_t CSectorPosition::Absolute(const CSectorAddress& address) const
{
    // With 255 heads and 63 sectors per track, track 2, head 3, sector 4 gives (2 x 255 + 3) x 63
    // + 4 = 32323. Without heads and cylinders the result is the sector itself.
    return (address.track * m_geometry.heads + address.head) * m_geometry.sectorsPerTrack + address.sector;
}

CSectorAddress CSectorPosition::Address(std::uint64_t absolute) const
{
    const std::uint64_t sectorsPerCylinder = m_geometry.sectorsPerTrack * m_geometry.heads;
    CSectorAddress address;
    // The checks for 0 here and below also keep the divisions from dividing by zero.
    if (m_geometry.cylinders != 0 && sectorsPerCylinder != 0)
        address.track = absolute / sectorsPerCylinder;
    if (m_geometry.heads != 0 && m_geometry.sectorsPerTrack != 0)
        address.head = (absolute - address.track * sectorsPerCylinder) / m_geometry.sectorsPerTrack;
    // Takes off the whole tracks already counted. For 32323 in the geometry of 255 heads and 63
    // sectors, track 2 leaves 193, head 3 leaves 4.
    address.sector = absolute - (address.track * m_geometry.heads + address.head) * m_geometry.sectorsPerTrack;
    return address;
}

QString CSectorPosition::FileStem(const QString& shortName, const CSectorAddress& address) const
{
    QString stem = shortName;
    if (m_geometry.sectorsPerTrack != 0)
        stem += QStringLiteral("-S") + Decimal(address.sector, HasHeadsAndCylinders() ? 3 : 6, true);
    if (m_geometry.heads != 0)
        stem += QStringLiteral("H") + Decimal(address.head, 2, true);
    if (m_geometry.cylinders != 0)
        stem += QStringLiteral("C") + Decimal(address.track, 4, true);
    return stem;
}

QString CSectorPosition::PositionText(const CSectorAddress& address) const
{
    CExtString text;
    // The sector gets 7 places when it alone numbers the whole drive.
    if (m_geometry.sectorsPerTrack != 0)
        text = CExtString(kSectorWord) + QLatin1Char(' ') + Decimal(address.sector, HasHeadsAndCylinders() ? 4 : 7, false);
    if (m_geometry.heads != 0)
        text.Append(CExtString(kHeadWord), QStringLiteral(" - ")).append(Decimal(address.head, 3, false));
    if (m_geometry.cylinders != 0)
        text.Append(CExtString(kTrackWord), QStringLiteral(" - ")).append(Decimal(address.track, 5, false));
    return text;
}

QString CSectorPosition::PrintTitle(const QString& applicationName, const QString& hostName, const QString& shortName)
{
    return applicationName + QStringLiteral(" : ") + hostName + QStringLiteral(" - ") + CExtString(kDumpOn) + shortName;
}

std::optional<CSectorStep> SectorStepForKey(int key)
{
    switch (key) {
    case Qt::Key_PageUp: return CSectorStep{-1, 10};
    case Qt::Key_PageDown: return CSectorStep{1, 10};
    case Qt::Key_Up: return CSectorStep{-1, 1};
    case Qt::Key_Down: return CSectorStep{1, 1};
    case Qt::Key_Home: return CSectorStep{-1, 0};
    case Qt::Key_End: return CSectorStep{1, 0};
    // An empty result lets the caller pass the key on.
    default: return std::nullopt;
    }
}
