// The real records of records/ (copied from a volume that mkntfs made and ntfs-3g filled,
// tests/fixtures/make-ntfs-files.sh) and the helpers that damage them, place them in image
// files and give them times that GNU date computes.
#pragma once

#include <QProcess>
#include <QString>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace NtfsTestRecords {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Read(const std::string& name)
{
    std::ifstream file(std::string(SECTORIX_RECORDS_DIR "/") + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void Put16(Bytes& bytes, std::size_t offset, std::uint16_t value)
{
    bytes.at(offset) = static_cast<std::uint8_t>(value);
    bytes.at(offset + 1) = static_cast<std::uint8_t>(value >> 8);
}

inline void Put32(Bytes& bytes, std::size_t offset, std::uint32_t value)
{
    Put16(bytes, offset, static_cast<std::uint16_t>(value));
    Put16(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

inline void Put64(Bytes& bytes, std::size_t offset, std::uint64_t value)
{
    Put32(bytes, offset, static_cast<std::uint32_t>(value));
    Put32(bytes, offset + 4, static_cast<std::uint32_t>(value >> 32));
}

// What GNU date says a UTC time is, as a FILETIME.
inline std::uint64_t FileTimeFromDate(const char* utcTime)
{
    QProcess date;
    date.start(QStringLiteral("date"), {QStringLiteral("-u"), QStringLiteral("-d"), QString::fromLatin1(utcTime),
                                        QStringLiteral("+%s")});
    date.waitForFinished();
    const qint64 seconds = date.readAllStandardOutput().trimmed().toLongLong();
    constexpr std::uint64_t kSeconds1601To1970 = 11644473600;
    return (static_cast<std::uint64_t>(seconds) + kSeconds1601To1970) * 10000000;
}

// Writes `record` at 512-byte sector `sector` of the image `path` (made or grown as needed).
inline void PlaceRecord(const std::string& path, const Bytes& record, std::uint64_t sector)
{
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    if (!file.is_open())
        file.open(path, std::ios::binary | std::ios::out | std::ios::trunc);
    file.seekp(static_cast<std::streamoff>(sector * 512));
    file.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
}

}  // namespace NtfsTestRecords
