/*
 * Replaces or creates an output file in one step, so that its name shows either the old contents
 * or the complete new ones. Examine decides whether the path may be written and follows a link to
 * its file; Create then opens a temporary beside that file, which the caller fills. Commit flushes
 * the temporary, examines the target again and renames the one over the other. Until that rename,
 * each failure in Commit, and the destructor, goes through Discard, which removes the temporary
 * and leaves the target alone.
 */
#include "platform/OutputFile.h"

#include "platform/ResolvedPath.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OutputFile {

namespace {

constexpr char kPdfMagic[] = "%PDF-";
constexpr std::size_t kPdfMagicLength = sizeof(kPdfMagic) - 1;
constexpr int kNameAttempts = 100;

CResult Failure(Refusal refusal, int error = 0)
{
    return CResult{refusal, error};
}

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // "/out.pdf" gives "/", since cutting at the slash would leave an empty name.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string LeafOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether the regular file `path` begins with the PDF signature; the errno when it cannot be read.
std::optional<bool> BeginsAsPdf(const std::string& path, int* error)
{
    // O_NONBLOCK keeps the open from hanging should the path have become a FIFO since it was
    // examined; O_NOFOLLOW fails on a link put there meanwhile.
    const CFileDescriptor fd = CFileDescriptor::Open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (!fd) {
        *error = errno;
        return std::nullopt;
    }
    std::array<char, kPdfMagicLength> head{};
    std::size_t got = 0;
    while (got < head.size()) {
        const ssize_t n = ::read(fd.Get(), head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = errno;
            return std::nullopt;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    // A file shorter than the signature, an empty one included, counts as not a PDF rather than as
    // an error.
    return got == head.size() && std::memcmp(head.data(), kPdfMagic, head.size()) == 0;
}

// Makes a rename in `folder` durable: the new directory entry reaches storage only when the folder
// itself is flushed. Returns 0 or the errno.
int FlushFolder(const std::string& folder)
{
    const CFileDescriptor fd = CFileDescriptor::Open(folder, O_RDONLY | O_DIRECTORY);
    if (!fd)
        return errno;
    // Some file systems cannot flush a folder; the rename is then as safe as they make it.
    if (::fsync(fd.Get()) != 0 && errno != EINVAL && errno != EROFS)
        return errno;
    return 0;
}

}  // namespace

CTarget Examine(const std::string& path, Replace replace)
{
    CTarget target;
    target.path = path;
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0) {
        if (errno != ENOENT)
            target.result = Failure(Refusal::Error, errno);
        return target;  // a new file
    }
    struct stat named = link;
    if (S_ISLNK(link.st_mode)) {
        // A link to nothing is refused like a link to a device: writing it would create a
        // file wherever the link points.
        if (::stat(path.c_str(), &named) != 0) {
            target.result = errno == ENOENT || errno == ELOOP ? Failure(Refusal::NotRegular) : Failure(Refusal::Error, errno);
            return target;
        }
        if (S_ISREG(named.st_mode)) {
            const std::optional<std::string> resolved = ResolvedPath::Of(path);
            if (!resolved) {
                target.result = Failure(Refusal::Error, errno);
                return target;
            }
            // From here on the path is the linked file's, so the temporary is made in that file's
            // folder and the rename replaces the file, not the link.
            target.path = *resolved;
        }
    }
    if (!S_ISREG(named.st_mode)) {
        target.result = Failure(Refusal::NotRegular);
        return target;
    }
    target.exists = true;
    // Keeps the permission bits with setuid, setgid and sticky, and drops the file type: 0100640
    // becomes 0640.
    target.mode = named.st_mode & 07777;
    if (replace == Replace::PdfOnly) {
        int error = 0;
        const std::optional<bool> pdf = BeginsAsPdf(target.path, &error);
        if (!pdf)
            target.result = Failure(Refusal::Error, error);
        else if (!*pdf)
            target.result = Failure(Refusal::NotPdf);
    }
    return target;
}

// Passes on only NotRegular; a missing file or any other error from Examine comes back as success.
CResult RefuseNonRegular(const std::string& path)
{
    const CTarget target = Examine(path, Replace::AnyRegularFile);
    if (target.result.refusal == Refusal::NotRegular)
        return target.result;
    return CResult{};
}

std::optional<CStagedFile> CStagedFile::Create(const CTarget& target, int* error)
{
    const std::string folder = FolderOf(target.path);
    // The temporary shares the target's folder, and so normally its file system, which rename
    // requires. "/srv/out.pdf" gives "/srv/.out.pdf." plus six random letters or digits.
    const std::string stem = (folder == "/" ? "" : folder) + "/." + LeafOf(target.path) + ".";
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    // The bounds are inclusive: the array holds 62 characters and a terminating null, so the last
    // index is 61.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(kLetters) - 2);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string path = stem;
        for (int n = 0; n < 6; ++n)
            path += kLetters[pick(random)];
        // 0666: the kernel takes the umask off, as for any new file.
        int fd;
        do {
            // O_EXCL makes a name already taken fail with EEXIST, so another file is never opened
            // or overwritten; the loop then tries a new name.
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0) {
            *error = errno;
            return std::nullopt;
        }
        CFileDescriptor owned(fd);
        // A replaced file's mode is set by fchmod, which ignores the umask. On failure the
        // temporary is unlinked by hand, as no CStagedFile owns it yet.
        if (target.exists && ::fchmod(fd, target.mode) != 0) {
            *error = errno;
            ::unlink(path.c_str());
            return std::nullopt;
        }
        return CStagedFile(std::move(owned), std::move(path), target.path);
    }
    *error = EEXIST;
    return std::nullopt;
}

CStagedFile::CStagedFile(CFileDescriptor fd, std::string path, std::string target)
    : m_fd(std::move(fd)), m_path(std::move(path)), m_target(std::move(target))
{
}

// The source is marked done, so that its destructor does not unlink the temporary that now belongs
// to the new object.
CStagedFile::CStagedFile(CStagedFile&& other) noexcept
    : m_fd(std::move(other.m_fd)),
      m_path(std::move(other.m_path)),
      m_target(std::move(other.m_target)),
      m_bDone(std::exchange(other.m_bDone, true))
{
}

CStagedFile::~CStagedFile()
{
    Discard();
}

// Does nothing after a successful rename or an earlier discard. errno is put back, so a caller can
// still read the error that led here.
void CStagedFile::Discard()
{
    if (m_bDone)
        return;
    m_bDone = true;
    const int saved = errno;
    ::unlink(m_path.c_str());
    m_fd.Close();
    errno = saved;
}

// Recovers the reason for a failed write whose errno was lost, by writing again at the end of the
// file and seeing what the system answers. EIO stands in when the probe succeeds or the file
// cannot be examined.
int CStagedFile::WriteErrorAtEnd()
{
    struct stat status {};
    if (!m_fd || ::fstat(m_fd.Get(), &status) != 0)
        return EIO;
    // More than a block, so that the write needs a block the file does not have yet.
    const std::array<char, 65536> probe{};
    const ssize_t n = ::pwrite(m_fd.Get(), probe.data(), probe.size(), status.st_size);
    const int error = n < 0 ? errno : 0;
    // The temporary is discarded after a failure anyway: its length matters no more.
    [[maybe_unused]] const int truncated = ::ftruncate(m_fd.Get(), status.st_size);
    return error ? error : EIO;
}

CResult CStagedFile::Commit(Replace replace)
{
    if (m_bDone)
        return Failure(Refusal::Error, EBADF);
    // The contents must reach storage before the rename; otherwise a crash could leave the
    // target's name on an incomplete file.
    if (::fsync(m_fd.Get()) != 0) {
        const int error = errno;
        Discard();
        return Failure(Refusal::Error, error);
    }
    // What was examined may have changed while the document was made.
    const CTarget now = Examine(m_target, replace);
    if (!now.result.Ok()) {
        Discard();
        return now.result;
    }
    if (::rename(m_path.c_str(), m_target.c_str()) != 0) {
        const int error = errno;
        Discard();
        return Failure(Refusal::Error, error);
    }
    // The temporary's name no longer exists, so the destructor must not unlink it.
    m_bDone = true;
    m_fd.Close();
    // An error from here on means the rename may not survive a crash; the new file already stands
    // under the target's name.
    if (const int error = FlushFolder(FolderOf(m_target)))
        return Failure(Refusal::Error, error);
    return CResult{};
}

}  // namespace OutputFile
