#include "tools/SaveFileWrite.h"

#include "platform/OutputFile.h"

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

}  // namespace

CResult WriteSector(const QString& path, const std::uint8_t* data, std::uint32_t size)
{
    // A device, FIFO, socket or folder is never written into nor replaced by a file.
    if (OutputFile::RefuseNonRegular(QFile::encodeName(path).toStdString()).refusal == OutputFile::Refusal::NotRegular)
        return CResult{false, kAccessDenied};
    QSaveFile file(path);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly))
        return CResult{false, FailureCause(errno, file.error())};
    // QSaveFile buffers the bytes, and its commit replaces the file even when writing them
    // out failed (a full disk): push them out first and give up on any error.
    errno = 0;
    const bool written = file.write(reinterpret_cast<const char*>(data), size) == static_cast<qint64>(size) &&
                         file.flush() && file.error() == QFileDevice::NoError;
    if (!written) {
        const int cause = FailureCause(errno, file.error());
        file.cancelWriting();
        return CResult{false, cause};
    }
    errno = 0;
    if (!file.commit())
        return CResult{false, FailureCause(errno, file.error())};
    return CResult{true, kNone};
}

}  // namespace SaveFile
