/*
 * Builds the log wording for failed opens, reads and writes and sends it to a Qt logging category.
 * Both kinds of text share PathText for the drive and DeviceErrorLogText for the cause. Building a
 * text logs nothing: the caller hands it to LogDeviceFailure.
 */
#include "base/DeviceLog.h"

#include "platform/UDisks.h"

#include <cstring>

namespace {

// The path, and where the drive begins in it when it is a window of the file.
QString PathText(const CDriveSource& source)
{
    QString text = QString::fromStdString(source.path);
    if (source.firstByte != 0)
        text += QStringLiteral(" (drive from byte %1)").arg(source.firstByte);
    return text;
}

QString TransferText(const char* verb, const CDriveSource& source, const IoResult& result)
{
    QString text = QStringLiteral("cannot %1 %2 at byte %3, %4 bytes")
                       .arg(QLatin1String(verb), PathText(source))
                       .arg(result.offset)
                       .arg(result.requested);
    // With 512 bytes requested at 6144, 256 transferred and no error, the text ends "at byte 6144,
    // 512 bytes: 256 done: the device ends before".
    if (result.bytes != 0)
        text += QStringLiteral(": %1 done").arg(result.bytes);
    // A transfer that stops short without an error has met the end of the device or file.
    return text + QStringLiteral(": ") +
           (result.error ? DeviceErrorLogText(result.error) : QStringLiteral("the device ends before"));
}

}  // namespace

QString DeviceErrorLogText(int error)
{
    switch (error) {
    case UDisks::kNoSystemBus: return QStringLiteral("the system bus cannot be reached");
    case UDisks::kNoService: return QStringLiteral("no udisks2 service on the system bus");
    case UDisks::kUnknownDevice: return QStringLiteral("udisks2 does not know the device");
    case UDisks::kNotAuthorised: return QStringLiteral("polkit refused the authorisation");
    case UDisks::kNoAgent: return QStringLiteral("no polkit authentication agent could ask for it");
    // Any other value is taken as an errno. strerror() answers in the locale's encoding, hence
    // fromLocal8Bit().
    default:
        return QStringLiteral("%1 (errno %2)").arg(QString::fromLocal8Bit(std::strerror(error))).arg(error);
    }
}

QString OpenFailureLogText(const CDriveSource& source, int error)
{
    // Both arguments go in one arg() call: with two chained calls, a "%2" inside the path would be
    // replaced by the error text.
    return QStringLiteral("cannot open %1: %2").arg(PathText(source), DeviceErrorLogText(error));
}

QString ReadFailureLogText(const CDriveSource& source, const IoResult& result)
{
    return TransferText("read", source, result);
}

QString WriteFailureLogText(const CDriveSource& source, const IoResult& result)
{
    return TransferText("write", source, result);
}

void LogDeviceFailure(QMessageLogger::CategoryFunction category, const QString& text)
{
    // Without noquote() the stream would put the text in quotation marks and escape characters in
    // it.
    qCWarning(category).noquote() << text;
}
