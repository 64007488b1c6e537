// The event log writer: records the program's start, its stop and every sector write in
// the system log (`journalctl -t sectorix`). Each record is the event's text from the
// event message table, in the session's language, followed by the event id and the
// user's login name. Nothing here ever fails the program: an unreachable log drops its
// records.
//
// An event log on other systems wants the program registered as an event source before
// it reports; the system log needs no registration, so there is no such step here.
#pragma once

#include "platform/Syslog.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <string>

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
    // the system log takes every type, so it is not kept.
    CEventLog(const QString& source, unsigned typesMask, const std::string& socketPath = CSyslog::kDefaultSocketPath);
    virtual ~CEventLog();
    CEventLog(const CEventLog&) = delete;
    CEventLog& operator=(const CEventLog&) = delete;

    // Writes the event `eventId` of `eventType` with its insertion strings (%1, %2 ...).
    // False when the writer has no usable log connection; true otherwise, whether or not
    // the record was delivered.
    bool Report(std::uint32_t eventId, int eventType, const QStringList& strings = {});

    // The text of a record: the message with its insertion strings, without the message's
    // line break, then " (event 0x40000000, user NAME)".
    static QString EventText(std::uint32_t eventId, const QStringList& strings, const QString& user);

    const QString m_strSource;
    const QString m_strUser;

private:
    std::unique_ptr<CSyslog> m_hEventLog;
};
