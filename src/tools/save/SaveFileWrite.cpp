#include "tools/save/SaveFileWrite.h"

#include "base/DeviceLog.h"
#include "platform/OutputFile.h"
#include "tools/ToolsLog.h"

#include <QFile>
#include <QSaveFile>
#include <cerrno>

namespace SaveFile {

int CauseOf(int errnoValue)
{
    switch (errnoValue) {
    case 0: return kGeneric;
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kBadPath;
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return kAccessDenied;
    case EBADF: return kInvalidFile;
    case ESPIPE: return kBadSeek;
    case EIO: return kHardIO;
    case EBUSY: return kSharingViolation;
    case ENOLCK: return kLockViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kDiskFull;
    default: return kGeneric;
    }
}

namespace {

// The cause of the failure the last file call left in errno, else from what Qt says.
int FailureCause(int savedErrno, QFileDevice::FileError error)
{
    if (savedErrno != 0)
        return CauseOf(savedErrno);
    switch (error) {
    case QFileDevice::PermissionsError: return kAccessDenied;
    case QFileDevice::ResourceError: return kDiskFull;
    case QFileDevice::WriteError: return kHardIO;
    default: return kGeneric;
    }
}

// Logs the failed step and gives its cause. Qt reports some failures without an errno; its
// own words stand in for it then.
CResult Failed(const QFileDevice& file, const QString& path, bool opening, std::uint32_t size, int savedErrno)
{
    const CDriveSource target{QFile::encodeName(path).toStdString()};
    QString text;
    if (savedErrno != 0)
        text = opening ? OpenFailureLogText(target, savedErrno)
                       : WriteFailureLogText(target, IoResult{0, size, 0, savedErrno});
    else
        text = QStringLiteral("cannot %1 %2 at byte 0, %3 bytes: %4")
                   .arg(opening ? QStringLiteral("open") : QStringLiteral("write"), path)
                   .arg(size)
                   .arg(file.errorString());
    LogDeviceFailure(lcTools, text);
    return CResult{false, FailureCause(savedErrno, file.error())};
}

}  // namespace

CResult WriteSector(const QString& path, const std::uint8_t* data, std::uint32_t size)
{
    // A device, FIFO, socket or folder is never written into nor replaced by a file.
    if (OutputFile::RefuseNonRegular(QFile::encodeName(path).toStdString()).refusal == OutputFile::Refusal::NotRegular)
        return CResult{false, kAccessDenied};
    QSaveFile file(path);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly))
        return Failed(file, path, true, size, errno);
    // QSaveFile buffers the bytes, and its commit replaces the file even when writing them
    // out failed (a full disk): push them out first and give up on any error.
    errno = 0;
    const bool written = file.write(reinterpret_cast<const char*>(data), size) == static_cast<qint64>(size) &&
                         file.flush() && file.error() == QFileDevice::NoError;
    if (!written) {
        const int savedErrno = errno;
        const CResult failed = Failed(file, path, false, size, savedErrno);
        file.cancelWriting();
        return failed;
    }
    errno = 0;
    if (!file.commit())
        return Failed(file, path, false, size, errno);
    return CResult{true, kNone};
}

}  // namespace SaveFile
