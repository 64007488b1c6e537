// The position of a sector as the sector view window shows it: a sector, a head and a
// track number within the drive's geometry, the absolute sector they name, and the
// texts built from a position (file stem, dump title, print title). Window-free.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

// The counts of the three position fields. A drive addressed by sector number only
// (a lettered drive) has no heads and no cylinders and counts all its sectors in
// `sectorsPerTrack`.
struct CSectorGeometry
{
    std::uint64_t sectorsPerTrack = 0;  // S
    std::uint64_t heads = 0;            // H, tracks per cylinder
    std::uint64_t cylinders = 0;        // C
};

// The values of the three position fields; each is meant to lie below its count.
struct CSectorAddress
{
    std::uint64_t sector = 0;
    std::uint64_t head = 0;
    std::uint64_t track = 0;

    bool operator==(const CSectorAddress&) const = default;
};

// A step of the whole position asked for with CTRL and a key: direction -1 or +1, amount
// 10 (PAGEUP, PAGEDOWN), 1 (UP, DOWN) or 0 for the first or last sector (HOME, END).
struct CSectorStep
{
    int direction = 0;
    int amount = 0;
};

// The step a key asks for with CTRL held (a Qt::Key value), or nothing for other keys.
std::optional<CSectorStep> SectorStepForKey(int key);

class CSectorPosition
{
public:
    explicit CSectorPosition(const CSectorGeometry& geometry) : m_geometry(geometry) {}

    const CSectorGeometry& Geometry() const { return m_geometry; }

    // (track x H + head) x S + sector, the 0-based sector from the start of the device.
    std::uint64_t Absolute(const CSectorAddress& address) const;

    // The fields that name `absolute`: the track from S x H (0 without cylinders), the
    // head from S (0 without heads), the sector the rest. A number past the end of the
    // disk gives a track (or, without cylinders, a head or sector) beyond its count;
    // the fields bring such values back into their range.
    CSectorAddress Address(std::uint64_t absolute) const;

    // The drive's short name, then "-S" and the sector (3 digits on a drive with heads
    // and cylinders, else 6), "H" and the head (2 digits), "C" and the track (4 digits),
    // each part only when its count is not 0: "C-S000123", "0-S005H03C0100".
    QString FileStem(const QString& shortName, const CSectorAddress& address) const;

    // The dump's title: "Sector     123", "Sector    5 - Head  3 - Track  100", with the
    // words of the string table.
    QString PositionText(const CSectorAddress& address) const;

    // "application : host - Dump on C".
    static QString PrintTitle(const QString& applicationName, const QString& hostName, const QString& shortName);

private:
    bool HasHeadsAndCylinders() const { return m_geometry.heads != 0 && m_geometry.cylinders != 0; }

    CSectorGeometry m_geometry;
};
