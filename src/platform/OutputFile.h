// Output files that never destroy what was there: only a regular file is ever written, and
// it is written as a temporary file in its own folder that replaces it only once complete and
// on the disk. A device, FIFO, socket or folder named by mistake (or a symbolic link to one)
// is refused before anything is opened for writing.
#pragma once

#include "platform/FileDescriptor.h"

#include <optional>
#include <string>

namespace OutputFile {

enum class Refusal {
    None,        // may be written
    NotRegular,  // a device, FIFO, socket or folder, or a symbolic link to one or to nothing
    NotPdf,      // an existing regular file that does not begin with "%PDF-"
    Error,       // could not be examined or written; `error` holds the errno
};

// What an existing regular file must be to be replaced.
enum class Replace { AnyRegularFile, PdfOnly };

struct CResult
{
    Refusal refusal = Refusal::None;
    int error = 0;  // the errno, with Refusal::Error
    bool Ok() const { return refusal == Refusal::None; }
};

// The file a path names, as writing it would find it.
struct CTarget
{
    CResult result;
    // The path written: a symbolic link to a regular file is followed, so that the link stays
    // and the file it names is replaced; otherwise the path as given.
    std::string path;
    bool exists = false;
    unsigned mode = 0;  // permission bits of the existing file
};

// Examines `path` without opening anything for writing (lstat, stat, and for PdfOnly a read of
// the first five bytes).
CTarget Examine(const std::string& path, Replace replace);

// The refusal of writing into `path` when it names something that is not a regular file
// (Refusal::NotRegular), else a result that is Ok; for callers that write in their own way.
CResult RefuseNonRegular(const std::string& path);

// A temporary file beside the target, removed again unless it was committed.
class CStagedFile
{
public:
    // Creates an empty file in the target's folder, with the mode open(2) gives a new file
    // (0666 less the umask), or the permission bits of the file it replaces. Nothing, with
    // the errno in *error, when it cannot be made.
    static std::optional<CStagedFile> Create(const CTarget& target, int* error);
    ~CStagedFile();
    CStagedFile(CStagedFile&& other) noexcept;
    CStagedFile& operator=(CStagedFile&&) = delete;
    CStagedFile(const CStagedFile&) = delete;
    CStagedFile& operator=(const CStagedFile&) = delete;

    // The temporary file, for a writer that opens files by name (it may truncate it).
    const std::string& Path() const { return m_path; }

    // The error a write at the end of the temporary meets now (ENOSPC on a full file system,
    // EDQUOT, EFBIG, EIO), for a writer that lost its own; EIO when such a write works.
    int WriteErrorAtEnd();

    // Flushes the temporary to the disk, checks that the target still may be replaced (by
    // `replace`, as Examine says), renames the temporary over it and
    // flushes the folder. On any failure before the rename the target is untouched and the
    // temporary removed.
    CResult Commit(Replace replace);

    // Removes the temporary now.
    void Discard();

private:
    CStagedFile(CFileDescriptor fd, std::string path, std::string target);

    CFileDescriptor m_fd;
    std::string m_path;
    std::string m_target;
    bool m_bDone = false;
};

}  // namespace OutputFile
