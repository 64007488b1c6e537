#include "platform/SectorDevice.h"

#include "platform/ResolvedPath.h"
#include "platform/Sysfs.h"
#include "platform/UDisks.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Buffers for O_DIRECT are aligned to a page, which satisfies every device's DMA alignment.
constexpr std::size_t kMemoryAlignment = 4096;
// The sector of an image file. Direct I/O on it is aligned to that; a file system that wants
// more refuses the transfer (EINVAL) and the handle goes buffered.
constexpr std::uint32_t kImageSectorBytes = 512;
// Bounce buffers are used in pieces of at most this size.
constexpr std::size_t kBounceBytes = 1 << 20;

struct CAlignedBuffer
{
    explicit CAlignedBuffer(std::size_t size)
        : data(static_cast<std::uint8_t*>(std::aligned_alloc(kMemoryAlignment, size)))
    {
    }
    ~CAlignedBuffer() { std::free(data); }
    CAlignedBuffer(const CAlignedBuffer&) = delete;
    CAlignedBuffer& operator=(const CAlignedBuffer&) = delete;
    std::uint8_t* data;
};

std::string SysfsDirOfDevice(dev_t rdev)
{
    return "/sys/dev/block/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
}

// Sizes of a block device from sysfs, for a node that cannot be opened. A partition has no
// queue directory of its own: its disk's is one level up.
bool SizesFromSysfs(dev_t rdev, std::uint64_t& sizeBytes, std::uint32_t& logicalBlockSize)
{
    const std::string dir = SysfsDirOfDevice(rdev);
    const auto sectors = Sysfs::ReadNumber(dir + "/size");
    if (!sectors)
        return false;
    sizeBytes = *sectors * 512;
    auto blockSize = Sysfs::ReadNumber(dir + "/queue/logical_block_size");
    if (!blockSize)
        blockSize = Sysfs::ReadNumber(dir + "/../queue/logical_block_size");
    logicalBlockSize = blockSize && *blockSize > 0 ? static_cast<std::uint32_t>(*blockSize) : 512;
    return true;
}

CFileDescriptor OpenNode(const std::string& path, int flags)
{
    return CFileDescriptor::Open(path, flags | O_NONBLOCK);
}

// Switches O_DIRECT on or off, where the device or file accepts it.
bool SetDirectFlag(int fd, bool on)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT) == 0;
}

// Drops the page cache of one block device node. Best effort by design: the write has reached
// the device already, and a node that cannot be flushed (BLKFLSBUF needs CAP_SYS_ADMIN) only
// keeps stale pages for buffered readers of that node.
void FlushBlockNode(const std::string& path)
{
    const CFileDescriptor fd = OpenNode(path, O_RDONLY);
    if (!fd)
        return;
    const int flushed = ::ioctl(fd.Get(), BLKFLSBUF, 0);
    static_cast<void>(flushed);
}

// Kernel names of the partitions of a whole disk, from its sysfs directory.
std::vector<std::string> PartitionsOf(const std::string& diskDir)
{
    std::vector<std::string> parts;
    for (const std::string& name : Sysfs::ListDirectory(diskDir))
        if (Sysfs::Exists(diskDir + "/" + name + "/partition"))
            parts.push_back(name);
    return parts;
}

// The whole disk and its partitions, given the sysfs directory of one of them.
void FlushDiskFamily(const std::string& sysfsDir, const std::string& exceptName)
{
    const std::optional<std::string> resolved = ResolvedPath::Of(sysfsDir);
    if (!resolved)
        return;
    std::string dir = *resolved;
    if (Sysfs::Exists(dir + "/partition"))
        dir = dir.substr(0, dir.rfind('/'));
    const std::string diskName = dir.substr(dir.rfind('/') + 1);
    if (diskName != exceptName)
        FlushBlockNode(Sysfs::DevicePath(diskName));
    for (const std::string& part : PartitionsOf(dir))
        if (part != exceptName)
            FlushBlockNode(Sysfs::DevicePath(part));
}

}  // namespace

COpenResult CSectorDevice::Open(const CDriveSource& source, DeviceAccess access, AccessFallback fallback)
{
    const auto fail = [&source](int code) -> COpenResult {
        return CQueryError{code, source.firstByte, source.path + ": open"};
    };
    if (source.path.empty())
        return fail(ENOENT);

    struct stat info {};
    if (::stat(source.path.c_str(), &info) != 0)
        return fail(errno);
    if (S_ISDIR(info.st_mode))
        return fail(EISDIR);
    const bool blockDevice = S_ISBLK(info.st_mode);
    if (!blockDevice && !S_ISREG(info.st_mode))
        return fail(ENOTBLK);

    std::unique_ptr<CSectorDevice> device(new CSectorDevice());
    device->m_source = source;
    device->m_access = access;
    device->m_blockDevice = blockDevice;
    device->m_rdev = blockDevice ? info.st_rdev : 0;
    device->m_fileDevice = info.st_dev;
    device->m_fileInode = info.st_ino;

    CFileDescriptor handle;
    if (access == DeviceAccess::Query) {
        handle = OpenNode(source.path, O_RDONLY);
        // A node that exists but may not be opened still answers its sizes from sysfs.
        if (!handle && !(errno == EACCES || errno == EPERM))
            return fail(errno);
    } else {
        const int mode = access == DeviceAccess::ReadWrite ? (O_RDWR | O_DSYNC) : O_RDONLY;
        handle = OpenNode(source.path, mode | O_DIRECT);
        device->m_direct = handle.IsValid();
        if (!handle && errno == EINVAL)
            handle = OpenNode(source.path, mode);
        if (!handle && (errno == EACCES || errno == EPERM) && blockDevice
            && fallback == AccessFallback::AskUdisks) {
            int answer = 0;
            handle = UDisks::OpenDevice(source.path, mode | O_NONBLOCK, &answer);
            if (!handle)
                return fail(answer);
            device->m_direct = SetDirectFlag(handle.Get(), true);
        }
        if (!handle)
            return fail(errno);
    }
    const int fd = handle.Get();
    device->m_fd = std::move(handle);

    if (blockDevice) {
        bool sized = false;
        if (fd >= 0) {
            std::uint64_t bytes = 0;
            int blockSize = 0;
            if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0) {
                device->m_deviceBytes = bytes;
                sized = true;
            }
            if (::ioctl(fd, BLKSSZGET, &blockSize) == 0 && blockSize > 0)
                device->m_logicalBlockSize = static_cast<std::uint32_t>(blockSize);
        }
        if (!sized) {
            std::uint32_t blockSize = 512;
            if (!SizesFromSysfs(info.st_rdev, device->m_deviceBytes, blockSize))
                return fail(fd >= 0 ? ENOTTY : EACCES);
            device->m_logicalBlockSize = blockSize;
        }
        if (access == DeviceAccess::ReadWrite) {
            int readOnly = 0;
            if (::ioctl(fd, BLKROGET, &readOnly) != 0)
                return fail(errno);
            if (readOnly)
                return fail(EROFS);
        }
    } else {
        device->m_deviceBytes = static_cast<std::uint64_t>(info.st_size);
        device->m_logicalBlockSize = kImageSectorBytes;
    }

    const std::uint64_t available =
        source.firstByte <= device->m_deviceBytes ? device->m_deviceBytes - source.firstByte : 0;
    if (source.firstByte > device->m_deviceBytes || source.lengthBytes > available)
        return fail(EINVAL);
    device->m_sizeBytes = source.lengthBytes ? source.lengthBytes : available;
    return COpenResult(std::move(device));
}

CSectorDevice::~CSectorDevice() = default;

bool CSectorDevice::UsePageCache()
{
    if (!m_direct)
        return true;
    // Reopened through /proc so that it is the same file even if its path changed since.
    CFileDescriptor reread = OpenNode("/proc/self/fd/" + std::to_string(m_fd.Get()), O_RDONLY | O_DIRECT);
    if (!DropDirect())
        return false;
    m_rereadFd = std::move(reread);
    m_reread = m_rereadFd.IsValid();
    return true;
}

bool CSectorDevice::SetDirect(bool on)
{
    return SetDirectFlag(m_fd.Get(), on);
}

bool CSectorDevice::DropDirect()
{
    if (!SetDirect(false))
        return false;
    m_direct = false;
    return true;
}

std::uint64_t CSectorDevice::CurrentSizeBytes() const
{
    std::uint64_t deviceBytes = m_deviceBytes;
    if (m_blockDevice) {
        std::uint64_t bytes = 0;
        if (m_fd && ::ioctl(m_fd.Get(), BLKGETSIZE64, &bytes) == 0)
            deviceBytes = bytes;
    } else {
        struct stat info {};
        if (m_fd && ::fstat(m_fd.Get(), &info) == 0)
            deviceBytes = static_cast<std::uint64_t>(info.st_size);
    }
    if (deviceBytes <= m_source.firstByte)
        return 0;
    return std::min(m_sizeBytes, deviceBytes - m_source.firstByte);
}

IoResult CSectorDevice::Read(std::uint64_t offset, std::span<std::uint8_t> buffer)
{
    IoResult result;
    result.offset = offset;
    result.requested = buffer.size();
    if (!m_fd || m_access == DeviceAccess::Query) {
        result.error = EBADF;
        return result;
    }
    if (buffer.empty())
        return result;
    const std::uint64_t sizeBytes = CurrentSizeBytes();
    if (offset >= sizeBytes) {
        result.error = ENXIO;
        return result;
    }
    const std::size_t length =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), sizeBytes - offset));
    const std::uint64_t absolute = m_source.firstByte + offset;
    if (m_direct) {
        result = TransferDirect(absolute, buffer.data(), nullptr, length, result);
        if (result.error != EINVAL || result.bytes != 0 || !DropDirect())
            return result;
        result.error = 0;
    }
    result = TransferBuffered(absolute, buffer.data(), nullptr, length, result);
    if (result.error != 0 && m_reread)
        result = RereadDirect(absolute, buffer.data(), length, result);
    return result;
}

// Reads the bytes from `failed.bytes` on again, one logical block at a time through the
// direct descriptor, until one fails: the bytes before it are handed over with its errno
// (the page cache's where it failed without one).
IoResult CSectorDevice::RereadDirect(std::uint64_t absolute, std::uint8_t* readInto, std::size_t length,
                                     IoResult failed)
{
    const std::size_t align = m_logicalBlockSize;
    CAlignedBuffer block(align);
    if (!block.data)
        return failed;
    IoResult result = failed;
    while (result.bytes < length) {
        const std::uint64_t position = absolute + result.bytes;
        const std::uint64_t blockStart = position / align * align;
        const std::size_t skip = static_cast<std::size_t>(position - blockStart);
        const std::size_t take = std::min(align - skip, length - result.bytes);
        ssize_t done = -1;
        do
            done = ::pread(m_rereadFd.Get(), block.data, align, static_cast<off_t>(blockStart));
        while (done < 0 && errno == EINTR);
        if (done < 0 && errno == EINVAL) {
            // The file system wants larger direct blocks than the logical block.
            m_reread = false;
            return result;
        }
        if (done < 0 || static_cast<std::size_t>(done) < skip + take) {
            result.error = done < 0 ? errno : failed.error;
            return result;
        }
        std::memcpy(readInto + result.bytes, block.data + skip, take);
        result.bytes += take;
    }
    result.error = 0;
    return result;
}

IoResult CSectorDevice::Write(std::uint64_t offset, std::span<const std::uint8_t> data)
{
    IoResult result;
    result.offset = offset;
    result.requested = data.size();
    if (!m_fd || m_access != DeviceAccess::ReadWrite) {
        result.error = EBADF;
        return result;
    }
    if (data.empty())
        return result;
    const std::uint64_t sizeBytes = CurrentSizeBytes();
    if (offset >= sizeBytes || data.size() > sizeBytes - offset) {
        result.error = ENOSPC;
        return result;
    }
    const std::uint64_t absolute = m_source.firstByte + offset;
    if (m_direct) {
        const std::uint64_t align = m_logicalBlockSize;
        if (absolute % align != 0 || data.size() % align != 0) {
            result = WriteUnaligned(absolute, data.data(), data.size(), result);
        } else {
            result = TransferDirect(absolute, nullptr, data.data(), data.size(), result);
            if (result.error == EINVAL && result.bytes == 0 && DropDirect()) {
                result.error = 0;
                result = TransferBuffered(absolute, nullptr, data.data(), data.size(), result);
            }
        }
    } else {
        result = TransferBuffered(absolute, nullptr, data.data(), data.size(), result);
    }
    if (result.bytes > 0)
        FlushOtherViews();
    return result;
}

// Plain pread/pwrite loop; a zero-byte read means the device or file ended early.
IoResult CSectorDevice::TransferBuffered(std::uint64_t absolute, std::uint8_t* readInto,
                                         const std::uint8_t* writeFrom, std::size_t length,
                                         IoResult result)
{
    while (result.bytes < length) {
        const std::size_t remaining = length - result.bytes;
        const off_t position = static_cast<off_t>(absolute + result.bytes);
        const ssize_t done = readInto ? ::pread(m_fd.Get(), readInto + result.bytes, remaining, position)
                                      : ::pwrite(m_fd.Get(), writeFrom + result.bytes, remaining, position);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            result.error = errno;
            return result;
        }
        if (done == 0) {
            if (writeFrom)
                result.error = EIO;
            return result;
        }
        result.bytes += static_cast<std::size_t>(done);
    }
    return result;
}

// A write that does not cover whole logical blocks goes through the page cache, with the
// handle's O_DSYNC, so that no byte around it is read and written back by this program.
IoResult CSectorDevice::WriteUnaligned(std::uint64_t absolute, const std::uint8_t* data, std::size_t length,
                                       IoResult result)
{
    if (!SetDirect(false)) {
        result.error = errno;
        return result;
    }
    result = TransferBuffered(absolute, nullptr, data, length, result);
    if (!SetDirect(true))
        m_direct = false;
    return result;
}

// O_DIRECT transfer. A read of any range goes through an aligned bounce buffer unless the
// caller's buffer, offset and length are aligned already; a write is aligned by its caller
// and only copied into aligned memory when the caller's buffer is not.
IoResult CSectorDevice::TransferDirect(std::uint64_t absolute, std::uint8_t* readInto,
                                       const std::uint8_t* writeFrom, std::size_t length,
                                       IoResult result)
{
    const std::uint64_t align = m_logicalBlockSize;
    const void* callerBuffer = readInto ? static_cast<const void*>(readInto) : writeFrom;
    const bool aligned = absolute % align == 0 && length % align == 0 &&
                         reinterpret_cast<std::uintptr_t>(callerBuffer) % kMemoryAlignment == 0;
    if (aligned)
        return TransferBuffered(absolute, readInto, writeFrom, length, result);

    const std::size_t bounceSize = static_cast<std::size_t>(
        std::max<std::uint64_t>(align, kBounceBytes / align * align));
    CAlignedBuffer bounce(bounceSize);
    if (!bounce.data) {
        result.error = ENOMEM;
        return result;
    }
    const std::uint64_t end = absolute + length;
    std::uint64_t blockStart = absolute / align * align;
    while (blockStart < end) {
        const std::uint64_t blockEnd =
            std::min<std::uint64_t>(blockStart + bounceSize, (end + align - 1) / align * align);
        const std::size_t span = static_cast<std::size_t>(blockEnd - blockStart);
        const std::uint64_t usedStart = std::max(blockStart, absolute);
        const std::uint64_t usedEnd = std::min(blockEnd, end);
        const std::size_t usedOffset = static_cast<std::size_t>(usedStart - blockStart);
        const std::size_t usedLength = static_cast<std::size_t>(usedEnd - usedStart);
        IoResult piece;
        piece.requested = span;
        if (readInto) {
            piece = TransferBuffered(blockStart, bounce.data, nullptr, span, piece);
            if (piece.error != 0 && piece.bytes == 0) {
                result.error = piece.error;
                return result;
            }
            // Only bytes the device returned are handed over, never the rest of the bounce.
            const std::size_t got = piece.bytes;
            const std::size_t valid = got > usedOffset ? std::min(got - usedOffset, usedLength) : 0;
            std::memcpy(readInto + result.bytes, bounce.data + usedOffset, valid);
            result.bytes += valid;
            if (valid < usedLength) {
                result.error = piece.error;
                return result;
            }
        } else {
            std::memcpy(bounce.data, writeFrom + result.bytes, usedLength);
            piece = TransferBuffered(blockStart, nullptr, bounce.data, span, piece);
            result.bytes += std::min(piece.bytes, usedLength);
            if (piece.error != 0 || piece.bytes < span) {
                result.error = piece.error ? piece.error : EIO;
                return result;
            }
        }
        blockStart = blockEnd;
    }
    return result;
}

// A partition node, its whole-disk node and loop devices over an image file each keep their
// own page cache; after a write the others are dropped so buffered readers see the new bytes.
void CSectorDevice::FlushOtherViews() const
{
    if (m_blockDevice) {
        const std::string dir = SysfsDirOfDevice(static_cast<dev_t>(m_rdev));
        const std::optional<std::string> self = ResolvedPath::LeafOf(dir);
        if (!self)
            return;
        FlushDiskFamily(dir, *self);
        return;
    }
    for (const std::string& name : Sysfs::ListDirectory("/sys/block")) {
        if (name.rfind("loop", 0) != 0)
            continue;
        const auto backing = Sysfs::ReadText("/sys/block/" + name + "/loop/backing_file", 4096);
        if (!backing)
            continue;
        struct stat info {};
        if (::stat(Sysfs::Trim(*backing).c_str(), &info) != 0)
            continue;
        if (info.st_dev == m_fileDevice && info.st_ino == m_fileInode)
            FlushDiskFamily("/sys/block/" + name, std::string());
    }
}
