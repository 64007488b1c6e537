// One open handle on a drive's bytes: a block device or an image file, or a window of one.
#pragma once

#include "platform/DriveSource.h"
#include "platform/FileDescriptor.h"
#include "platform/QueryResult.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

// What a handle is opened for.
enum class DeviceAccess
{
    Query,     // sizes only; succeeds for an existing node even when open(2) is refused (EACCES),
               // since the sizes then come from sysfs. Read and Write are refused (EBADF).
    Read,      // read-only, O_RDONLY
    ReadWrite, // O_RDWR | O_DSYNC: every write has reached the device when Write returns
};

// What CSectorDevice::Open does when open(2) refuses a block device for lack of rights
// (EACCES, EPERM).
enum class AccessFallback
{
    None,      // fail with that errno (enumeration and queries, which must never ask the user)
    AskUdisks, // ask udisks2 to open the device (platform/UDisks.h); polkit may ask the user
};

// The outcome of one Read or Write. A transfer that stops early says so: `bytes` counts only the
// bytes actually transferred from `offset` on, and the rest of the caller's buffer is untouched.
struct IoResult
{
    std::uint64_t offset = 0;  // as given by the caller, relative to the window
    std::size_t requested = 0; // bytes asked for
    std::size_t bytes = 0;     // bytes transferred, starting at offset
    int error = 0;             // errno of the failure; 0 when nothing failed

    // Every requested byte was transferred.
    bool Complete() const { return error == 0 && bytes == requested; }
};

// What a reader of sectors needs from an open handle. CSectorDevice is the real one; a test can
// wrap one to count or delay the transfers it passes on.
class CSectorSource
{
public:
    virtual ~CSectorSource() = default;
    virtual IoResult Read(std::uint64_t offset, std::span<std::uint8_t> buffer) = 0;
    virtual IoResult Write(std::uint64_t offset, std::span<const std::uint8_t> data) = 0;
};

class CSectorDevice;
// The outcome of CSectorDevice::Open: the handle (take it with std::move(*opened)) or why not.
using COpenResult = CQueryResult<std::unique_ptr<CSectorDevice>>;

// An open device or image (RAII: closes on destruction; held by pointer, neither copied nor
// moved).
//
// Direct I/O: Read and ReadWrite handles on block devices and image files use O_DIRECT when the
// node accepts it, aligned to the source's logical block size (BLKSSZGET; 512 for image files).
// Any offset and length may be read: a range that is not aligned goes through an aligned bounce
// buffer. A write never reads and rewrites bytes around its range: an aligned write goes to the
// device as it stands (one pwrite of exactly that range), an unaligned one is written buffered
// with O_DSYNC. Where O_DIRECT is refused, at open or by a transfer (EINVAL, as on a file system
// that wants larger direct blocks than the logical block), the handle falls back to buffered
// I/O with O_DSYNC for good.
//
// Every transfer is checked against the size of the device or file as it is at that moment, so
// a file truncated while a handle is open is never grown back by a write.
//
// Threading: a handle may be used from any thread. Reads may run on several threads at once
// (the reader threads of a search); a write runs alone. Each user (the view, a background
// search) opens its own handle; handles do not share state.
class CSectorDevice final : public CSectorSource
{
public:
    // Opens `source` for `access`. The handle, or on failure an error whose errorNumber is:
    //   ENOENT, EACCES, EPERM ... from open(2); ENOTBLK when the path is neither a block device
    //   nor a regular file; EINVAL when the window does not lie inside the device or file;
    //   EROFS for ReadWrite on a block device the kernel marks read-only (BLKROGET), which
    //   would open and then fail every write; the caller then falls back to Read.
    // The error's offset is the window's first byte and its `what` the path with the step.
    // Opens never wait for a medium (O_NONBLOCK): an empty floppy or CD drive opens, and its
    // reads then fail (ENOMEDIUM, EIO ...). With AccessFallback::AskUdisks, a Read or
    // ReadWrite open of a block device that open(2) refuses (EACCES, EPERM) is asked of
    // udisks2, blocking while polkit asks the user; a failure there gives what
    // UDisks::OpenDevice says: why udisks2 could not be asked or polkit refused (the
    // negative UDisks::k* codes), ECANCELED (dismissed) or the errno of udisks2's own open.
    // Logs nothing: the caller logs a failure under its own layer. Never throws.
    static COpenResult Open(const CDriveSource& source, DeviceAccess access,
                                      AccessFallback fallback = AccessFallback::None);

    ~CSectorDevice() override;
    CSectorDevice(const CSectorDevice&) = delete;
    CSectorDevice& operator=(const CSectorDevice&) = delete;

    // Reads buffer.size() bytes at `offset` (relative to the window's first byte).
    // A read that reaches the end of the window, or of the device or file as it is now, returns
    // the bytes up to that end (short, error 0).
    // A read starting at or past the end is refused (ENXIO, 0 bytes). A device error returns the
    // bytes read before it with the errno (a direct read across a bad block fails whole, EIO).
    IoResult Read(std::uint64_t offset, std::span<std::uint8_t> buffer) override;

    // Writes data.size() bytes at `offset` (relative to the window's first byte), through to the
    // device (O_DSYNC). Refused whole, nothing written, when any byte would fall past the end of
    // the window or of the device or file as it is now (ENOSPC), or the handle is not ReadWrite
    // (EBADF). On a partial failure `bytes`
    // says how much reached the device. After a successful write the other page-cache views of
    // the same bytes (the whole-disk and partition nodes, loop devices over an image) are
    // flushed, so that a buffered reader through them sees the new data.
    IoResult Write(std::uint64_t offset, std::span<const std::uint8_t> data) override;

    // The sector size of the device in bytes: BLKSSZGET for block devices, 512 for image files.
    std::uint32_t LogicalBlockSize() const { return m_logicalBlockSize; }

    // Size of the window in bytes (lengthBytes, or from firstByte to the end of the device).
    std::uint64_t SizeBytes() const { return m_sizeBytes; }

    DeviceAccess Access() const { return m_access; }
    const CDriveSource& Source() const { return m_source; }
    bool IsBlockDevice() const { return m_blockDevice; }

    // Whether transfers currently use O_DIRECT.
    bool IsDirect() const { return m_direct; }

    // Transfers from now on go through the page cache (writes keep O_DSYNC). For a reader of an
    // image file, whose cached pages are the file's current bytes, that spares fetching again
    // from the disk what the cache holds. False when the handle cannot be switched. Called
    // before the handle is shared between threads.
    //
    // The page cache fails a whole page (4 KiB or more) around one bad 512-byte sector, so a
    // read that fails through it is read again from the failure on, one logical block at a
    // time, through a second descriptor on the same file opened O_DIRECT, up to the first
    // block that fails there too: the read then loses no readable sector, as a direct read of
    // a block device would not. Where the file refuses O_DIRECT, the failure stands as the
    // page cache gave it.
    bool UsePageCache();

private:
    CSectorDevice() = default;

    IoResult TransferDirect(std::uint64_t absolute, std::uint8_t* readInto,
                            const std::uint8_t* writeFrom, std::size_t length, IoResult result);
    IoResult TransferBuffered(std::uint64_t absolute, std::uint8_t* readInto,
                              const std::uint8_t* writeFrom, std::size_t length, IoResult result);
    IoResult RereadDirect(std::uint64_t absolute, std::uint8_t* readInto, std::size_t length, IoResult failed);
    IoResult WriteUnaligned(std::uint64_t absolute, const std::uint8_t* data, std::size_t length, IoResult result);
    bool DropDirect();
    bool SetDirect(bool on);
    // Bytes of the window that still exist on the device or in the file now.
    std::uint64_t CurrentSizeBytes() const;
    void FlushOtherViews() const;

    CFileDescriptor m_fd;               // invalid for a Query handle on a node that cannot be opened
    CDriveSource m_source;
    DeviceAccess m_access = DeviceAccess::Query;
    std::uint64_t m_sizeBytes = 0;
    std::uint64_t m_deviceBytes = 0;    // size of the whole device or file
    std::uint32_t m_logicalBlockSize = 512; // also the O_DIRECT offset and length alignment
    bool m_blockDevice = false;
    std::atomic<bool> m_direct = false;  // readers on other threads see a fallback at once
    CFileDescriptor m_rereadFd;          // O_DIRECT on the same file, for a page-cache handle
    std::atomic<bool> m_reread = false;  // m_rereadFd is open and the file takes its reads
    std::uint64_t m_rdev = 0;           // st_rdev of a block device, st_dev/st_ino of a file
    std::uint64_t m_fileDevice = 0;
    std::uint64_t m_fileInode = 0;
};
