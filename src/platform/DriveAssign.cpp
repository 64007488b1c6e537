/*
 * Turns a machine scan and the list of attached devices into a layout of disk positions and drive
 * letters. AssignPositions builds one CAssigner, which reorders its own copy of the scan and then
 * runs its placing steps in a fixed order. The steps share the layout, the counters of the next
 * free disk and letter, and one placed flag per attached entry. The list of unplaced paths is made
 * from those flags at the end.
 */
#include "platform/DriveAssign.h"

#include "platform/Sysfs.h"

#include <iterator>

namespace DriveAssign {

namespace {

constexpr int kFloppyPositions = 2;
constexpr int kFirstVolumeLetter = 2;  // C

bool StartsWith(std::string_view text, std::string_view prefix)
{
    // A text shorter than the prefix is no error: substr stops at its end and the comparison
    // fails.
    return text.substr(0, prefix.size()) == prefix;
}

// Good for one Assign call, which moves the layout out and leaves the counters advanced. The
// attached list is held by reference and must outlive the object.
class CAssigner
{
public:
    CAssigner(const CMachineScan& scan, const std::vector<CAttached>& attached)
        : m_scan(NamedDevicesFirst(scan, attached)), m_attached(attached), m_placed(attached.size(), false)
    {
    }

    CDriveLayout Assign()
    {
        // The order matters: PlaceHardDisks fills m_hostDisks, which LetterHostVolumes walks, and
        // the attached volumes must draw from the letter counter before the host's.
        PlaceFloppies();
        PlaceHardDisks();
        LetterAttachedVolumes();
        LetterHostVolumes();
        // The steps above skip listed entries, so their flag comes from whether the scan's drive
        // of that name got in. A named partition counts through its letter, since the disk's entry
        // holds only the disk's name.
        for (std::size_t n = 0; n < m_attached.size(); ++n)
            if (m_attached[n].listed)
                m_placed[n] = HasPosition(m_attached[n].kernelName);
        for (std::size_t n = 0; n < m_attached.size(); ++n)
            if (m_attached[n].available && !m_placed[n])
                m_layout.unplaced.push_back(m_attached[n].DisplayName());
        return std::move(m_layout);
    }

private:
    void PlaceFloppies()
    {
        for (const std::string& name : m_scan.floppies) {
            CDisk disk;
            disk.kind = DiskKind::FloppyDevice;
            disk.kernelName = name;
            disk.source.path = Sysfs::DevicePath(name);
            disk.displayPath = disk.source.path;
            // The position follows from the name, not from the scan order: with fd1 alone,
            // position 0 stays free for an image.
            m_layout.disks[name == "fd0" ? 0 : 1] = disk;
        }
        for (std::size_t n = 0; n < m_attached.size(); ++n) {
            const CAttached& attached = m_attached[n];
            if (!attached.available || attached.listed || attached.kind != AttachedKind::Floppy)
                continue;
            // With both positions taken the loop ends without setting the flag, and the image is
            // reported as unplaced.
            for (int position = 0; position < kFloppyPositions; ++position) {
                if (m_layout.disks[position])
                    continue;
                CDisk disk;
                disk.kind = DiskKind::FloppyImage;
                disk.source = attached.Source();
                disk.displayPath = attached.DisplayName();
                disk.attachedIndex = static_cast<int>(n);
                m_layout.disks[position] = disk;
                m_placed[n] = true;
                break;
            }
        }
        // A floppy's letter is its position, 0 for A and 1 for B, so AddLetter and its counter are
        // bypassed. An empty position leaves its letter ungiven, and no other volume moves into
        // it.
        for (int position = 0; position < kFloppyPositions; ++position) {
            const auto& disk = m_layout.disks[position];
            if (!disk)
                continue;
            CVolume volume;
            volume.kind = VolumeKind::Floppy;
            volume.source = disk->source;
            volume.kernelName = disk->kernelName;
            volume.displayPath = disk->displayPath;
            volume.removable = true;
            SetLetter(position, std::move(volume));
        }
    }

    void PlaceHardDisks()
    {
        for (std::size_t n = 0; n < m_attached.size(); ++n) {
            const CAttached& attached = m_attached[n];
            // An image that finds no free disk position is passed over here only:
            // LetterAttachedVolumes does not look at disk positions and can still letter its
            // partitions.
            if (!attached.available || attached.listed || attached.kind != AttachedKind::Partitioned ||
                !FreeDisk())
                continue;
            CDisk disk;
            disk.kind = DiskKind::Image;
            disk.kernelName = attached.kernelName;
            disk.source = attached.Source();
            disk.displayPath = attached.DisplayName();
            disk.attachedIndex = static_cast<int>(n);
            m_layout.disks[m_nextDisk++] = disk;
            m_placed[n] = true;
        }
        for (const CScannedDisk& scanned : m_scan.hardDisks) {
            if (!FreeDisk())
                break;
            CDisk disk;
            disk.kind = DiskKind::HostDisk;
            disk.kernelName = scanned.kernelName;
            disk.source.path = Sysfs::DevicePath(scanned.kernelName);
            disk.displayPath = disk.source.path;
            m_layout.disks[m_nextDisk++] = disk;
            // Points into m_scan, which is const and keeps its entries in place. A host disk that
            // the loop did not reach is missing from this list, so its partitions and whole-disk
            // file system get no letters either.
            m_hostDisks.push_back(&scanned);
        }
    }

    void LetterAttachedVolumes()
    {
        for (std::size_t n = 0; n < m_attached.size(); ++n) {
            const CAttached& attached = m_attached[n];
            if (!attached.available || attached.listed)
                continue;
            if (attached.kind == AttachedKind::Partitioned) {
                for (const BlkidProbe::CTableEntry& entry : attached.partitions) {
                    // An extended entry is only the container of the logical partitions and holds
                    // no file system of its own.
                    if (entry.extended)
                        continue;
                    CVolume volume;
                    volume.kind = VolumeKind::ImagePartition;
                    volume.source = attached.Source(entry.startBytes, entry.lengthBytes);
                    volume.displayPath = attached.DisplayName() + " (partition " + std::to_string(entry.number) + ")";
                    volume.entry = entry;
                    MarkAttachedDevice(volume, attached);
                    // AddLetter must stand on the left: after the old flag, `||` would skip the
                    // call once the image was placed, and its partitions would get no letters.
                    // Keeping the old flag lets an image with a disk position count as placed when
                    // the letters have run out.
                    m_placed[n] = AddLetter(std::move(volume)) || m_placed[n];
                }
            } else if (attached.kind == AttachedKind::Bare) {
                CVolume volume;
                volume.kind = VolumeKind::ImageVolume;
                volume.source = attached.Source();
                volume.kernelName = attached.kernelName;
                volume.displayPath = attached.DisplayName();
                MarkAttachedDevice(volume, attached);
                m_placed[n] = AddLetter(std::move(volume));
            }
        }
    }

    void LetterHostVolumes()
    {
        // Separate passes put the partitions of all disks before any whole-disk file system. With
        // no attached volumes, a first disk formatted as a whole and a second with two partitions
        // give C and D to the partitions and E to the first disk.
        for (const CScannedDisk* disk : m_hostDisks)
            for (const CScannedPartition& partition : disk->partitions)
                AddHostVolume(VolumeKind::HostPartition, partition.kernelName, disk->kernelName, disk->removable);
        for (const CScannedDisk* disk : m_hostDisks)
            if (disk->partitions.empty() && disk->wholeDiskFileSystem)
                AddHostVolume(VolumeKind::HostWholeDisk, disk->kernelName, {}, disk->removable);
        for (const CScannedVolume& cd : m_scan.cdDrives)
            AddHostVolume(VolumeKind::CdDrive, cd.kernelName, {}, cd.removable);
        for (const CScannedVolume& volume : m_scan.virtualVolumes)
            AddHostVolume(VolumeKind::VirtualVolume, volume.kernelName, {}, volume.removable);
    }

    static void MarkAttachedDevice(CVolume& volume, const CAttached& attached)
    {
        volume.removable = attached.removable;
        // A device counts as remote by its source kind or by its kernel name, so an nbd or rbd
        // node named directly is marked as well.
        volume.remote = attached.sourceKind == SourceKind::NbdUri || StartsWith(attached.kernelName, "nbd") ||
                        StartsWith(attached.kernelName, "rbd");
    }

    void AddHostVolume(VolumeKind kind, const std::string& name, const std::string& disk, bool removable)
    {
        CVolume volume;
        volume.kind = kind;
        volume.kernelName = name;
        volume.diskKernelName = disk;
        volume.source.path = Sysfs::DevicePath(name);
        volume.displayPath = volume.source.path;
        volume.removable = removable;
        // The result is dropped: a host volume past Z is simply left out, and for one the user
        // named, HasPosition finds that out later.
        AddLetter(std::move(volume));
    }

    bool FreeDisk() const { return m_nextDisk < kPhysicalPositionCount; }

    // Whether a host drive of that kernel name got a hard disk position or a letter.
    bool HasPosition(const std::string& kernelName) const
    {
        for (const auto& disk : m_layout.disks)
            if (disk && disk->kernelName == kernelName)
                return true;
        for (const auto& letter : m_layout.letters)
            if (letter && letter->kernelName == kernelName)
                return true;
        return false;
    }

    bool AddLetter(CVolume volume)
    {
        // The counter runs from 2 to 26, so 24 volumes fit from C to Z. A refused volume changes
        // nothing in the layout.
        if (m_nextLetter >= kLetterCount)
            return false;
        SetLetter(m_nextLetter++, std::move(volume));
        return true;
    }

    void SetLetter(int letter, CVolume volume)
    {
        m_layout.letters[letter] = std::move(volume);
        // The mask bit and the letter entry are set together here so that they agree; C, letter 2,
        // sets 0x4.
        m_layout.mask |= 1u << letter;
    }

    const CMachineScan m_scan;
    const std::vector<CAttached>& m_attached;
    std::vector<bool> m_placed;
    std::vector<const CScannedDisk*> m_hostDisks;
    CDriveLayout m_layout;
    int m_nextDisk = kFirstHardDiskPosition;
    int m_nextLetter = kFirstVolumeLetter;
};

// Moves the entries of `list` that `named` picks to its front, in the order of `attached`.
template <typename Entry, typename Picks>
void MoveNamedFirst(std::vector<Entry>& list, const std::vector<CAttached>& attached, Picks named)
{
    // Collected apart and inserted in one go, because putting each at the front in turn would
    // reverse them. Naming sdc and then sda turns sda, sdb, sdc into sdc, sda, sdb.
    std::vector<Entry> front;
    for (const CAttached& device : attached) {
        if (!device.listed)
            continue;
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (named(*it, device.kernelName)) {
                front.push_back(std::move(*it));
                list.erase(it);
                // The erase has invalidated the iterator, so the search must stop here. A moved
                // entry is gone from the list, so naming two partitions of one disk moves that
                // disk once.
                break;
            }
        }
    }
    list.insert(list.begin(), std::make_move_iterator(front.begin()), std::make_move_iterator(front.end()));
}

}  // namespace

CMachineScan NamedDevicesFirst(CMachineScan scan, const std::vector<CAttached>& attached)
{
    // A named partition brings its whole disk forward; the order of the partitions within the disk
    // stays as scanned.
    MoveNamedFirst(scan.hardDisks, attached, [](const CScannedDisk& disk, const std::string& name) {
        if (disk.kernelName == name)
            return true;
        for (const CScannedPartition& partition : disk.partitions)
            if (partition.kernelName == name)
                return true;
        return false;
    });
    const auto sameName = [](const CScannedVolume& volume, const std::string& name) { return volume.kernelName == name; };
    MoveNamedFirst(scan.cdDrives, attached, sameName);
    MoveNamedFirst(scan.virtualVolumes, attached, sameName);
    return scan;
}

CDriveLayout AssignPositions(const CMachineScan& scan, const std::vector<CAttached>& attached)
{
    return CAssigner(scan, attached).Assign();
}

}  // namespace DriveAssign
