/*
 * Composes event records and passes them to CSyslog. ReportSectorWrite gathers the details of a
 * write and goes through Report, which puts the event id and user ahead of the caller's fields,
 * builds the message with EventText and picks the severity from the event type. The login name is
 * read once, at construction, and reused for each record. SectorWriteFields and EventText are
 * static and work without a writer.
 */
#include "base/EventLog.h"

#include "base/Resources.h"
#include "platform/DriveIdentity.h"
#include "platform/Sha256.h"
#include "platform/UserName.h"

namespace {

CSyslog::Severity SeverityOf(int eventType)
{
    switch (eventType) {
    case CEventLog::Error: return CSyslog::Severity::Error;
    case CEventLog::Warning: return CSyslog::Severity::Warning;
    // Information, and also any value outside the three event types.
    default: return CSyslog::Severity::Information;
    }
}

// Replaces %1 ... %99 by the insertion strings (an absent one by nothing) and %% by %.
QString InsertStrings(const QString& message, const QStringList& strings)
{
    QString text;
    for (qsizetype i = 0; i < message.size(); ++i) {
        const QChar c = message.at(i);
        // A "%" that ends the message has nothing to introduce and is kept.
        if (c != QLatin1Char('%') || i + 1 == message.size()) {
            text.append(c);
            continue;
        }
        // Both signs are consumed here, so the digit after them is plain text: "100%%1" gives
        // "100%1".
        if (message.at(i + 1) == QLatin1Char('%')) {
            text.append(c);
            ++i;
            continue;
        }
        int number = 0;
        qsizetype digits = i + 1;
        // Two digits at most: "%123" is insertion 12 followed by the text "3".
        while (digits < message.size() && digits < i + 3 && message.at(digits).isDigit())
            number = number * 10 + message.at(digits++).digitValue();
        // No digits, or the number zero: only the "%" is copied and the scan resumes right after
        // it, so "%s" and "%0" come out unchanged.
        if (number == 0) {
            text.append(c);
            continue;
        }
        if (number <= strings.size())
            text.append(strings.at(number - 1));
        // Stops on the last digit because the loop adds one. Inserted text is not scanned again,
        // so a "%1" within a drive name stays as it is.
        i = digits - 1;
    }
    return text;
}

}  // namespace

CEventLog::CEventLog(const QString& source, unsigned /*typesMask*/, const std::string& socketPath)
    : m_strSource(source),
      m_strUser(QString::fromStdString(UserName::LoginName())),
      m_hEventLog(std::make_unique<CSyslog>(source.toStdString(), socketPath))
{
}

CEventLog::~CEventLog() = default;

bool CEventLog::Report(std::uint32_t eventId, int eventType, const QStringList& strings,
                       const std::vector<CSyslog::Field>& fields)
{
    std::vector<CSyslog::Field> record{
        {"SECTORIX_EVENT_ID", QStringLiteral("0x%1").arg(eventId, 8, 16, QLatin1Char('0')).toStdString()},
        {"SECTORIX_USER", m_strUser.toStdString()}};
    record.insert(record.end(), fields.begin(), fields.end());
    return m_hEventLog->Send(SeverityOf(eventType), EventText(eventId, strings, m_strUser).toStdString(), record);
}

bool CEventLog::ReportSectorWrite(const QString& drive, const CDriveSource& source, std::uint64_t sector,
                                  std::span<const std::uint8_t> before, std::span<const std::uint8_t> after)
{
    // The order is fixed by the message text: the sector is %1 and the drive %2.
    return Report(kSectorWritten, Warning, {QString::number(sector), drive},
                  SectorWriteFields(drive, source, sector, before, after));
}

std::vector<CSyslog::Field> CEventLog::SectorWriteFields(const QString& drive, const CDriveSource& source,
                                                         std::uint64_t sector, std::span<const std::uint8_t> before,
                                                         std::span<const std::uint8_t> after)
{
    // The size comes from `after`, which must therefore be one whole sector for the offset to be
    // right. With a drive starting at byte 1048576, sector 12 and 512 bytes, the offset is 1048576
    // + 12 * 512 = 1054720.
    const std::uint64_t sectorSize = after.size();
    return {{"SECTORIX_DRIVE", drive.toStdString()},
            // Canonical, so that `journalctl SECTORIX_DEVICE=/abs/path` finds it however it was
            // typed; an export by its URI without its secrets.
            {"SECTORIX_DEVICE", source.kind == SourceKind::NbdUri ? DriveSource::DisplayName(source)
                                                                  : DriveIdentity::CanonicalPath(source.path)},
            {"SECTORIX_OFFSET", std::to_string(source.firstByte + sector * sectorSize)},
            {"SECTORIX_SECTOR", std::to_string(sector)},
            {"SECTORIX_SECTOR_SIZE", std::to_string(sectorSize)},
            {"SECTORIX_SHA256_BEFORE", before.empty() ? std::string() : Sha256::Hex(before)},
            {"SECTORIX_SHA256_AFTER", Sha256::Hex(after)}};
}

QString CEventLog::EventText(std::uint32_t eventId, const QStringList& strings, const QString& user)
{
    QString message = CResources::Message(eventId);
    // Trailing line breaks go before the insertion, so that the suffix continues the message's
    // last line.
    while (message.endsWith(QLatin1Char('\n')) || message.endsWith(QLatin1Char('\r')))
        message.chop(1);
    // The arg() calls apply to the suffix alone, so percent signs in the finished message are left
    // as they are.
    return InsertStrings(message, strings)
           + QStringLiteral(" (event 0x%1, user %2)").arg(eventId, 8, 16, QLatin1Char('0')).arg(user);
}
