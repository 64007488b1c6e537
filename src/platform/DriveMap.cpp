/*
 * Keeps the process-wide list of attached paths and one cached snapshot, both in a single
 * CDriveMapState to which the static CDriveMap functions forward. Attaching checks a path, learns
 * its size and form and appends it to the list. Taking a snapshot first checks the attached paths
 * again, then scans the machine and passes both results to CDriveSnapshot. Current does the same,
 * but reuses the cached snapshot while a text signature of the attached paths and the machine's
 * disks is unchanged and the snapshot is young enough. One mutex guards the shared fields, and
 * snapshots are built from copies with it released.
 */
#include "platform/DriveMap.h"

#include "platform/DriveMapDetail.h"
#include "platform/NbdExport.h"
#include "platform/SectorDevice.h"

#include <cerrno>
#include <chrono>
#include <cstring>

using namespace DriveMapDetail;

namespace {

// Past this age the kept snapshot is taken again even when /proc/partitions has not changed,
// so that a file system made on a disk without partitions is seen.
constexpr auto kMaxSnapshotAge = std::chrono::seconds(2);

// The text of /proc/partitions followed by a "name=number" line for each disk that has a diskseq.
// The sequence number tells apart two devices that had the same name and size one after the other,
// such as a loop device given another file, which the partition list alone would not show.
std::string MachineSignature()
{
    std::string signature = Sysfs::ReadText("/proc/partitions").value_or(std::string());
    std::size_t pos = 0;
    std::string sequences;
    // Each turn finds the line end before the line it reads, so the heading on the first line is
    // skipped.
    while ((pos = signature.find('\n', pos)) != std::string::npos) {
        ++pos;
        const std::size_t end = signature.find('\n', pos);
        const std::string line = signature.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // The name is the last column: a line ending in "488386584 sda" gives "sda".
        const std::size_t nameStart = line.find_last_of(' ');
        // The blank line under the heading and the empty rest after the last line end have no
        // name.
        if (nameStart == std::string::npos || nameStart + 1 >= line.size())
            continue;
        const std::string name = line.substr(nameStart + 1);
        if (const auto sequence = Sysfs::ReadNumber(Sysfs::ClassBlockDir(name) + "/diskseq"))
            sequences += name + "=" + std::to_string(*sequence) + "\n";
    }
    return signature + sequences;
}

std::vector<Sysfs::CMountEntry> ReadMounts()
{
    return Sysfs::ReadMountInfo();
}

// The attached images and the snapshot kept for callers outside a refresh.
class CDriveMapState
{
public:
    // The local static is built on first use, and the language makes that safe when several
    // threads arrive at once.
    static CDriveMapState& Instance()
    {
        static CDriveMapState state;
        return state;
    }

    // Built outside the lock: a snapshot probes devices, and a slow one must not hold up the
    // callers of Current or Attach.
    std::shared_ptr<const CDriveSnapshot> Take(std::shared_ptr<CDriveReader> reader)
    {
        // Revalidated takes m_mutex itself and the mutex is not recursive, so it must be called
        // with the lock released.
        const std::vector<CAttached> attached = Revalidated(nullptr);
        std::string machineRoot;
        {
            std::lock_guard lock(m_mutex);
            machineRoot = m_machineRoot;
        }
        if (!reader)
            reader = std::make_shared<CDriveReader>();
        // The scan and the mount table are read here, after the lock is released.
        return std::make_shared<const CDriveSnapshot>(DriveScan::ScanMachine(machineRoot), attached, std::move(reader),
                                                      ReadMounts());
    }

    std::shared_ptr<const CDriveSnapshot> Current()
    {
        std::string signature;
        // Comes before the lock below because Revalidated locks for itself. It fills in the
        // attached paths' half of the signature, and MachineSignature adds the other half.
        Revalidated(&signature);
        {
            std::lock_guard lock(m_mutex);
            signature += MachineSignature();
            // All three conditions must hold. With an equal signature, a snapshot 1.5 seconds old
            // is returned and one 2.5 seconds old is built again.
            if (m_kept && signature == m_signature && std::chrono::steady_clock::now() - m_keptAt <= kMaxSnapshotAge)
                return m_kept;
        }
        // Two callers may both get here and build a snapshot each; each returns its own, and the
        // later one to store stays as the kept one.
        std::shared_ptr<const CDriveSnapshot> snapshot = Take(nullptr);
        std::lock_guard lock(m_mutex);
        m_kept = snapshot;
        // This signature was computed before the snapshot was built. A disk or attached file that
        // changes during the build therefore gives a different signature at the next call, and the
        // snapshot is taken again.
        m_signature = std::move(signature);
        // The age counts from the end of the build, so a slow build does not use up the snapshot's
        // time.
        m_keptAt = std::chrono::steady_clock::now();
        return snapshot;
    }

    std::vector<std::string> Attach(const std::vector<std::string>& paths)
    {
        std::vector<std::string> errors;
        // The lock is held for the whole list, including the opens. AttachOne and the helpers it
        // calls rely on that and must not lock again.
        std::lock_guard lock(m_mutex);
        for (const std::string& path : paths)
            if (auto error = AttachOne(path))
                errors.push_back(DriveSource::DisplayName(DriveSource::Named(path)) + ": " + *error);
        m_kept.reset();
        return errors;
    }

    std::vector<std::string> Unplaced()
    {
        const std::vector<CAttached> attached = Revalidated(nullptr);
        std::string machineRoot;
        {
            std::lock_guard lock(m_mutex);
            machineRoot = m_machineRoot;
        }
        // Only the assignment of positions runs here; no snapshot is built and the kept one is
        // left alone.
        return DriveAssign::AssignPositions(DriveScan::ScanMachine(machineRoot), attached).unplaced;
    }

    void DetachAll()
    {
        std::lock_guard lock(m_mutex);
        m_attached.clear();
        m_kept.reset();
    }

    void SetMachineRoot(std::string root)
    {
        std::lock_guard lock(m_mutex);
        m_machineRoot = std::move(root);
        // The root is not part of the signature, so without this reset Current could go on
        // returning a snapshot of the former root.
        m_kept.reset();
    }

private:
    // The attached paths, each checked again (RevalidateAttached) outside the lock: a changed
    // image's table is read then, and a slow image must not hold up the other callers. What
    // is learnt is kept for the paths still attached; `signature` gets their part of it.
    std::vector<CAttached> Revalidated(std::string* signature)
    {
        std::vector<CAttached> attached;
        {
            std::lock_guard lock(m_mutex);
            attached = m_attached;
        }
        std::string text;
        // Works on the copies, in the order of attachment, so that order is part of the signature
        // too.
        for (CAttached& image : attached)
            text += RevalidateAttached(image);
        {
            std::lock_guard lock(m_mutex);
            // The list may have changed while the lock was released, so results are matched by
            // path and kind and not by index. An entry detached in the meantime is not brought
            // back, and one added in the meantime keeps its own values.
            for (const CAttached& image : attached)
                for (CAttached& kept : m_attached)
                    if (kept.path == image.path && kept.sourceKind == image.sourceKind)
                        kept = image;
        }
        if (signature)
            *signature = std::move(text);
        return attached;
    }

    // The part of the signature that an attached path contributes. A path that now names
    // another file or device, or a file whose size or time changed, is read and classified
    // again; one that is gone or empty leaves the map until it comes back.
    std::string RevalidateAttached(CAttached& attached)
    {
        // An export is not asked again at every refresh: its reads say when it is gone.
        if (attached.sourceKind == SourceKind::NbdUri)
            return "\n" + attached.path;
        if (attached.sourceKind == SourceKind::DiskImage)
            return RevalidateImage(attached);
        struct stat info {};
        bool available = ::stat(attached.path.c_str(), &info) == 0 &&
                         (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode));
        const bool blockDevice = available && S_ISBLK(info.st_mode);
        // A block device is known by its own number with inode 0, a file by its file system and
        // inode. Another node of the same device, or a hard link to the same file, thus compares
        // equal.
        const std::uint64_t device = blockDevice ? info.st_rdev : info.st_dev;
        const std::uint64_t inode = blockDevice ? 0 : info.st_ino;
        std::string kernelName = blockDevice ? KernelNameOfDevice(info.st_rdev) : std::string();
        std::uint64_t size = 0;
        // A block device's size comes from sysfs in units of 512 bytes, so the device is not
        // opened: 2880 units are 1474560 bytes.
        if (available)
            size = blockDevice ? Sysfs::ReadNumber(Sysfs::ClassBlockDir(kernelName) + "/size").value_or(0) * 512
                               : static_cast<std::uint64_t>(info.st_size);
        available = available && size > 0;
        // The time on a device node says nothing about the device's contents, so it is left out as
        // 0.
        const std::int64_t mtime = available && !blockDevice ? MtimeNs(info) : 0;
        // An entry that was unavailable counts as changed, so a path that comes back is classified
        // again even when all its values are the same.
        const bool changed = !attached.available || blockDevice != attached.blockDevice ||
                             device != attached.device || inode != attached.inode ||
                             size != attached.sizeBytes || mtime != attached.mtimeNs;
        // While the path is unavailable the last known values stay in the entry.
        if (available && changed) {
            attached.blockDevice = blockDevice;
            attached.kernelName = std::move(kernelName);
            attached.device = device;
            attached.inode = inode;
            attached.sizeBytes = size;
            attached.mtimeNs = mtime;
            attached.removable = IsRemovable(attached.kernelName);
            // A listed device keeps the form the machine gives it. For the others, the flag lets
            // an image that already holds a floppy slot keep it but gives no new slot to one that
            // does not; counting the slots would need the lock, which is not held here.
            if (!attached.listed)
                ClassifyAttached(attached, attached.kind == AttachedKind::Floppy);
        }
        attached.available = available;
        // For a block device 8:16 of 2048 units at /dev/sdb this gives
        // "/dev/sdb:1:2064:0:1048576:0" after the line end. Each value that can mark a change has
        // to appear here, or Current would not notice it.
        return "\n" + attached.path + ":" + std::to_string(available) + ":" + std::to_string(device) + ":" +
               std::to_string(inode) + ":" + std::to_string(size) + ":" + std::to_string(mtime);
    }

    // A disk image is a file whose size and time tell that it changed; it is then learnt
    // again through qemu-nbd.
    std::string RevalidateImage(CAttached& attached)
    {
        struct stat info {};
        const bool available = ::stat(attached.path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
        const std::int64_t mtime = available ? MtimeNs(info) : 0;
        // The length of the image file, kept apart from sizeBytes, which is the size of the drive
        // the image holds.
        const std::uint64_t fileBytes = available ? static_cast<std::uint64_t>(info.st_size) : 0;
        const bool changed = !attached.available || info.st_dev != attached.device || info.st_ino != attached.inode ||
                             fileBytes != attached.fileBytes || mtime != attached.mtimeNs;
        attached.available = available;
        if (available && changed) {
            attached.device = info.st_dev;
            attached.inode = info.st_ino;
            attached.fileBytes = fileBytes;
            attached.mtimeNs = mtime;
            const COpenResult device = CSectorDevice::Open(attached.Source(), DeviceAccess::Query);
            // A failed open gives size 0 and so makes the image unavailable. That also makes it
            // count as changed at the next call, which tries the open again.
            attached.sizeBytes = device ? (*device)->SizeBytes() : 0;
            attached.available = attached.sizeBytes > 0;
            if (attached.available)
                ClassifyAttached(attached, attached.kind == AttachedKind::Floppy);
        }
        // Written after the open, so the availability in the signature is the final one.
        return "\n" + attached.path + ":" + std::to_string(attached.available) + ":" + std::to_string(attached.device) +
               ":" + std::to_string(attached.inode) + ":" + std::to_string(fileBytes) + ":" + std::to_string(mtime);
    }

    // An NBD URI or a disk image: its size and table come through libnbd.
    std::optional<std::string> AttachServed(const CDriveSource& source)
    {
        CAttached attached;
        attached.path = source.path;
        attached.sourceKind = source.kind;
        attached.imageFormat = source.imageFormat;
        if (source.kind == SourceKind::DiskImage) {
            struct stat info {};
            if (::stat(source.path.c_str(), &info) != 0)
                return std::string(std::strerror(errno));
            attached.device = info.st_dev;
            attached.inode = info.st_ino;
            attached.fileBytes = static_cast<std::uint64_t>(info.st_size);
            attached.mtimeNs = MtimeNs(info);
        }
        // An export is the same when its URI text is the same, an image when its file system and
        // inode are, whatever name it was given. A repeat counts as success. The check comes
        // before the open so that a repeat costs no connection or helper process.
        for (const CAttached& other : m_attached) {
            const bool same = source.kind == SourceKind::NbdUri
                                  ? other.sourceKind == SourceKind::NbdUri && other.path == source.path
                                  : !other.blockDevice && other.device == attached.device && other.inode == attached.inode;
            if (same)
                return std::nullopt;
        }
        const COpenResult device = CSectorDevice::Open(source, DeviceAccess::Query);
        if (!device)
            return ServedOpenFailure(device.Error().errorNumber);
        if ((*device)->SizeBytes() == 0)
            return std::string("empty");
        attached.sizeBytes = (*device)->SizeBytes();
        // The free slot is counted before the entry joins the list, so it does not count itself.
        // The list changes only on the next line, so each failure above leaves it as it was.
        ClassifyAttached(attached, FloppySlotFree());
        m_attached.push_back(std::move(attached));
        return std::nullopt;
    }

    static std::string ServedOpenFailure(int error)
    {
        // This value has its own text; other numbers are passed to strerror as errno values.
        if (error == NbdExport::kNoQemuNbd)
            return "qemu-nbd, which serves virtual-disk images, is not installed (Debian package qemu-utils)";
        return std::strerror(error);
    }

    // Nothing on success (including a path already in the map), else the reason.
    std::optional<std::string> AttachOne(const std::string& path)
    {
        const CDriveSource named = DriveSource::Named(path);
        if (named.kind != SourceKind::Path)
            return AttachServed(named);
        struct stat node {};
        if (::stat(path.c_str(), &node) != 0)
            return std::string(std::strerror(errno));
        // A device the map lists already needs no open, and may well refuse one: it keeps the
        // machine's form and only comes first.
        if (S_ISBLK(node.st_mode)) {
            std::string kernelName = KernelNameOfDevice(node.st_rdev);
            // Compared by kernel name, so a link to a device node is recognised as well as the
            // node itself.
            if (DriveScan::ScanMachine(m_machineRoot).Lists(kernelName)) {
                AttachListed(path, node.st_rdev, std::move(kernelName));
                return std::nullopt;
            }
        }
        const CFileDescriptor fd = OpenForQuery(path);
        if (!fd)
            return std::string(std::strerror(errno));
        struct stat info {};
        // Asks the open descriptor and not the path again, so that what follows describes the node
        // that was opened even if the path has changed since the first stat.
        const bool statted = ::fstat(fd.Get(), &info) == 0;
        // Saved at once, before another call can overwrite errno.
        const int statError = errno;
        const std::uint64_t size = statted ? SizeOfOpenNode(fd.Get(), info) : 0;
        if (!statted)
            return std::string(std::strerror(statError));
        // The type is checked before the size, so that a directory or character device gets its
        // own reason and is not reported as empty.
        if (S_ISDIR(info.st_mode))
            return std::string(std::strerror(EISDIR));
        const bool blockDevice = S_ISBLK(info.st_mode);
        if (!blockDevice && !S_ISREG(info.st_mode))
            return std::string("not a block device or regular file");
        if (size == 0)
            return std::string("empty");

        CAttached attached;
        attached.path = path;
        attached.blockDevice = blockDevice;
        // These values must be formed as in RevalidateAttached; otherwise the first check would
        // see a difference and classify the path again.
        attached.device = blockDevice ? info.st_rdev : info.st_dev;
        attached.inode = blockDevice ? 0 : info.st_ino;
        attached.sizeBytes = size;
        attached.mtimeNs = blockDevice ? 0 : MtimeNs(info);
        for (const CAttached& other : m_attached)
            if (other.blockDevice == blockDevice && other.device == attached.device && other.inode == attached.inode)
                return std::nullopt;
        if (blockDevice)
            attached.kernelName = KernelNameOfDevice(info.st_rdev);
        attached.removable = IsRemovable(attached.kernelName);
        ClassifyAttached(attached, FloppySlotFree());
        m_attached.push_back(std::move(attached));
        return std::nullopt;
    }

    void AttachListed(const std::string& path, dev_t device, std::string kernelName)
    {
        for (const CAttached& other : m_attached)
            if (other.blockDevice && other.device == device)
                return;
        CAttached attached;
        attached.path = path;
        // Tells RevalidateAttached to update the device's values without classifying it.
        attached.listed = true;
        attached.blockDevice = true;
        attached.device = device;
        // A size of 0 is accepted here, unlike in AttachOne, so a listed drive without a medium
        // can be named. RevalidateAttached marks it unavailable until it has a size.
        attached.sizeBytes = Sysfs::ReadNumber(Sysfs::ClassBlockDir(kernelName) + "/size").value_or(0) * 512;
        attached.removable = IsRemovable(kernelName);
        // Moved last, because the size and the removable flag above are still looked up by this
        // name.
        attached.kernelName = std::move(kernelName);
        m_attached.push_back(std::move(attached));
    }

    // There are two floppy slots, shared by the machine's fd0 and fd1 and the attached floppy
    // images. With fd0 present and one image attached, two are taken and the answer is false. The
    // caller must hold m_mutex, as the list is read here.
    bool FloppySlotFree() const
    {
        int taken = (Sysfs::Exists(m_machineRoot + "/sys/block/fd0") ? 1 : 0) +
                    (Sysfs::Exists(m_machineRoot + "/sys/block/fd1") ? 1 : 0);
        for (const CAttached& attached : m_attached)
            if (attached.kind == AttachedKind::Floppy)
                ++taken;
        return taken < 2;
    }

    // Guards all the fields below. It is not recursive, so a method that locks must not be called
    // by one that holds it.
    std::mutex m_mutex;
    std::string m_machineRoot;  // where the machine's drives are read (DriveScan::ScanMachine)
    std::vector<CAttached> m_attached;
    // Null when nothing is kept; Attach, DetachAll and SetMachineRoot clear it to force a new
    // snapshot. Callers that already hold the old one keep it alive through their own pointer.
    std::shared_ptr<const CDriveSnapshot> m_kept;
    // Belongs to m_kept, as does the time below; neither is looked at while m_kept is null.
    std::string m_signature;
    std::chrono::steady_clock::time_point m_keptAt;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The map

std::vector<std::string> CDriveMap::Attach(const std::vector<std::string>& paths)
{
    return CDriveMapState::Instance().Attach(paths);
}

void CDriveMap::DetachAll()
{
    CDriveMapState::Instance().DetachAll();
}

void CDriveMap::SetMachineRoot(const std::string& root)
{
    CDriveMapState::Instance().SetMachineRoot(root);
}

std::shared_ptr<const CDriveSnapshot> CDriveMap::TakeSnapshot(std::shared_ptr<CDriveReader> reader)
{
    // The snapshot goes to the caller alone and does not replace the one kept for Current.
    return CDriveMapState::Instance().Take(std::move(reader));
}

std::shared_ptr<const CDriveSnapshot> CDriveMap::Current()
{
    return CDriveMapState::Instance().Current();
}

std::vector<std::string> CDriveMap::Unplaced()
{
    return CDriveMapState::Instance().Unplaced();
}

std::optional<CDriveSource> CDriveMap::PhysicalSource(int physicalIndex)
{
    // The pointer returned by Current keeps the snapshot alive until the end of this statement,
    // even if another thread replaces the kept one meanwhile. The source is returned by value and
    // outlives it.
    return CDriveMapState::Instance().Current()->PhysicalSource(physicalIndex);
}

std::optional<CDriveSource> CDriveMap::LogicalSource(int letterIndex)
{
    // Asks the kept snapshot, so what was probed for one letter serves later calls until that
    // snapshot is replaced.
    return CDriveMapState::Instance().Current()->LogicalSource(letterIndex);
}
