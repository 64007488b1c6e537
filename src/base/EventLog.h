// The event log writer: records the program's start, its stop and every sector write in
// the system log (`journalctl -t sectorix`). Each record's message is the event's text
// from the event message table, in the session's language, followed by the event id and
// the user's login name. The record also carries these as fields (SECTORIX_EVENT_ID,
// SECTORIX_USER); a sector write adds the drive, the device or image path, the byte
// offset, the sector, the sector size and the SHA-256 of the sector before and after, so
// that `journalctl -t sectorix SECTORIX_DEVICE=/dev/sdb1` lists every write to a disk.
// Nothing here ever fails the program: an unreachable log drops its records.
//
// An event log on other systems wants the program registered as an event source before
// it reports; the system log needs no registration, so there is no such step here.
#pragma once

#include "platform/DriveSource.h"
#include "platform/Syslog.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

class CEventLog
{
public:
    enum EventType { Error = 1, Warning = 2, Information = 4 };

    // The events of the message table.
    static constexpr std::uint32_t kStarted = 0x40000000;
    static constexpr std::uint32_t kStopped = 0x40000001;
    static constexpr std::uint32_t kSectorWritten = 0x40000002;  // %1 sector number, %2 drive
    // The types the program's writers announce: error, warning and information.
    static constexpr unsigned kAllTypes = 7;

    // `source` is the identity of the records (the application name). `typesMask` names
    // the event types the writer reports (always 7: error, warning and information);
    // the system log takes every type, so it is not kept. `socketPath`: the system log, or
    // a datagram socket of a test's own (see CSyslog).
    CEventLog(const QString& source, unsigned typesMask, const std::string& socketPath = CSyslog::kSystemLog);
    virtual ~CEventLog();
    CEventLog(const CEventLog&) = delete;
    CEventLog& operator=(const CEventLog&) = delete;

    // Writes the event `eventId` of `eventType` with its insertion strings (%1, %2 ...)
    // and, after the event id and the user, the caller's `fields`. Whether the system log
    // took the record: false when neither journald nor syslog listens.
    bool Report(std::uint32_t eventId, int eventType, const QStringList& strings = {},
                const std::vector<CSyslog::Field>& fields = {});

    // Reports kSectorWritten (a warning) for sector `sector` of drive `drive`, whose bytes
    // are `source`: `before` is what the sector held (empty when it could not be read
    // first), `after` what was written. Whether the system log took the record.
    bool ReportSectorWrite(const QString& drive, const CDriveSource& source, std::uint64_t sector,
                           std::span<const std::uint8_t> before, std::span<const std::uint8_t> after);

    // The fields of a sector write: SECTORIX_DRIVE, SECTORIX_DEVICE (the canonical path), SECTORIX_OFFSET (of the
    // sector in the device or image file, in bytes), SECTORIX_SECTOR, SECTORIX_SECTOR_SIZE,
    // SECTORIX_SHA256_BEFORE (empty when unknown) and SECTORIX_SHA256_AFTER, in lower-case
    // hexadecimal.
    static std::vector<CSyslog::Field> SectorWriteFields(const QString& drive, const CDriveSource& source,
                                                        std::uint64_t sector, std::span<const std::uint8_t> before,
                                                        std::span<const std::uint8_t> after);

    // The text of a record: the message with its insertion strings, without the message's
    // line break, then " (event 0x40000000, user NAME)".
    static QString EventText(std::uint32_t eventId, const QStringList& strings, const QString& user);

    const QString m_strSource;
    const QString m_strUser;

private:
    std::unique_ptr<CSyslog> m_hEventLog;
};
