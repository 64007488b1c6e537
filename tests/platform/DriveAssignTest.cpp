// The scan of sysfs and the assignment of the 36 positions, from fake machines made as folder
// trees in a temporary folder: no root, no device opened, nothing of this machine's drives.
#include "platform/DriveAssign.h"
#include "platform/DriveScan.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace Fixtures;

namespace {

// A fake /sys/block and /proc/self/mountinfo under a temporary root.
class CFakeMachine
{
public:
    // One partition folder below the disk's folder. The tests may list partitions in any order;
    // the scan has to sort them by number.
    struct CPart
    {
        std::string name;
        int number;
        // 2048 sectors of 512 bytes are 1 MiB. The scan test gives a size of 2 to stand for an
        // extended container, which Linux shows as a tiny partition.
        std::uint64_t sizeSectors = 2048;
    };

    // Handed to ScanMachine in place of the real root, so that sys and proc are looked up below
    // the temporary folder.
    const std::string& Root() const { return m_root; }

    // A whole disk; `busPath` is where its device link points ("ata1/host0/..." makes it ATA).
    CFakeMachine& Disk(const std::string& name, const std::vector<CPart>& partitions = {},
                       const std::string& busPath = "pci0000:00/virtio1", int removable = 0)
    {
        const std::filesystem::path dir = Block(name);
        // 204800 sectors of 512 bytes are 100 MiB. A test that needs another size overwrites this
        // file through Attribute.
        Write(dir / "size", "204800");
        Write(dir / "removable", std::to_string(removable));
        Write(dir / "queue" / "logical_block_size", "512");
        // Minors count up from 0 in the order of the Disk calls, whatever the names. Mount lines
        // refer to disks by these numbers, so putting a Disk call before or between others changes
        // which disk a Mount line means.
        Write(dir / "dev", "8:" + std::to_string(m_minor++));
        const std::filesystem::path device = std::filesystem::path(m_root) / "sys" / "devices" / busPath / name;
        std::filesystem::create_directories(device);
        // The link's target was created just above, so it can be resolved to its full path, where
        // the bus shows. The disk's own folder exists already because Write made it for the size
        // file.
        std::filesystem::create_directory_symlink(device, dir / "device");
        for (const CPart& part : partitions) {
            // In sysfs the file "partition" is what tells a partition's folder from the disk's
            // other folders, such as "queue".
            Write(dir / part.name / "partition", std::to_string(part.number));
            Write(dir / part.name / "size", std::to_string(part.sizeSectors));
        }
        return *this;
    }

    // Writes one more file for a disk or replaces one that Disk wrote, so it has to come after
    // Disk for the same name. A name with a slash, such as "loop/backing_file", also makes the
    // folder.
    CFakeMachine& Attribute(const std::string& name, const std::string& attribute, const std::string& value)
    {
        Write(Block(name) / attribute, value);
        return *this;
    }

    CFakeMachine& Mount(const std::string& line)
    {
        // Lines are gathered in memory and the file is written whole each time, because opening it
        // for writing empties it. A machine without a Mount call has no mountinfo file at all.
        m_mountinfo += line + "\n";
        Write(std::filesystem::path(m_root) / "proc" / "self" / "mountinfo", m_mountinfo);
        return *this;
    }

private:
    std::filesystem::path Block(const std::string& name) const
    {
        return std::filesystem::path(m_root) / "sys" / "block" / name;
    }
    static void Write(const std::filesystem::path& file, const std::string& text)
    {
        // Makes the missing parent folders first, since ofstream does not. Each value ends in a
        // newline, as in sysfs, so the scan must cope with it.
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text << "\n";
    }

    // Must stay declared before m_root, whose initialiser reads its path: members are initialised
    // in the order of declaration.
    CTempDir m_dir;
    std::string m_root = m_dir.Path().string();
    std::string m_mountinfo;
    int m_minor = 0;
};

std::vector<std::string> DiskNames(const CMachineScan& scan)
{
    std::vector<std::string> names;
    for (const CScannedDisk& disk : scan.hardDisks)
        names.push_back(disk.kernelName);
    return names;
}

// What a layout gives each position: "/dev/sda", "image.img", "image.img@1048576" ...
std::vector<std::string> Sources(const CDriveLayout& layout, bool letters)
{
    std::vector<std::string> texts;
    // A source that starts at byte 0 is shown by its path alone; only a partition inside an image
    // gets the "@" offset.
    const auto text = [](const CDriveSource& source) {
        return source.firstByte ? source.path + "@" + std::to_string(source.firstByte) : source.path;
    };
    // Empty positions become "-" and are not skipped, so the index in the result is still the
    // position: 0 is A among the letters.
    if (letters) {
        for (const auto& letter : layout.letters)
            texts.push_back(letter ? text(letter->source) : "-");
    } else {
        for (const auto& disk : layout.disks)
            texts.push_back(disk ? text(disk->source) : "-");
    }
    return texts;
}

CAttached Image(const std::string& path, AttachedKind kind, int partitions = 0)
{
    // Only describes an image; no file is created. Partition n starts n MiB into it, so the first
    // two appear as "@1048576" and "@2097152" in the expected sources.
    CAttached attached;
    attached.path = path;
    attached.kind = kind;
    attached.sizeBytes = 64 << 20;
    for (int n = 1; n <= partitions; ++n)
        attached.partitions.push_back(BlkidProbe::CTableEntry{n, std::uint64_t(n) << 20, 1 << 20, 0x07, {}, false, false, false});
    return attached;
}

TEST(DriveScan, FindsHardDisksInMapOrderAndTheirVolumes)
{
    CFakeMachine machine;
    // The disks are made out of order on purpose, so that the expected order can only come from
    // the scan. vda, sdb and sda get the minors 0, 1 and 2, which is why the mount of 8:2 below
    // means sda.
    machine.Disk("vda", {{"vda1", 1}})
        .Disk("sdb", {{"sdb2", 2}, {"sdb1", 1}, {"sdb3", 3, 2}, {"sdb5", 5}})  // sdb3: extended container
        .Disk("sda", {}, "pci0000:00/ata1/host0/target0:0:0/0:0:0:0")
        .Disk("nvme0n1", {{"nvme0n1p1", 1}})
        .Disk("loop0")                                       // no backing file: unused
        .Disk("loop1")
        .Attribute("loop1", "loop/backing_file", "/images/a.img")
        .Disk("mmcblk0boot0")
        .Disk("sdc")
        .Attribute("sdc", "hidden", "1")
        .Disk("sr0", {}, "pci0000:00/ata2/host1", 1)
        .Disk("md1")
        .Disk("md0")
        .Attribute("md1", "size", "0")
        .Disk("fd0")
        .Mount("36 25 8:2 / /mnt rw - ext4 /dev/nvme0n1 rw");  // sda has minor 2: mounted whole

    const CMachineScan scan = DriveScan::ScanMachine(machine.Root());
    // The ATA disk comes first, then sdb, NVMe, virtio and the loop disk with a backing file. The
    // hidden disk, the boot area of the mmc device and the unused loop0 are left out; the CD
    // drive, the floppy and the md volumes have lists of their own.
    EXPECT_EQ(DiskNames(scan), (std::vector<std::string>{"sda", "sdb", "nvme0n1", "vda", "loop1"}));
    ASSERT_EQ(scan.hardDisks.size(), 5u);
    EXPECT_TRUE(scan.hardDisks[0].ata);
    EXPECT_FALSE(scan.hardDisks[1].ata);
    // The mount line names /dev/nvme0n1 as its source but has the numbers of sda. The numbers must
    // win, as the name in mountinfo need not be the kernel's name for the device.
    EXPECT_TRUE(scan.hardDisks[0].wholeDiskFileSystem) << "mounted by its device numbers";
    const std::vector<CScannedPartition>& sdb = scan.hardDisks[1].partitions;
    ASSERT_EQ(sdb.size(), 3u) << "the extended container is no volume";
    // Made in the order 2, 1, 3, 5, yet listed by partition number.
    EXPECT_EQ(sdb[0].kernelName, "sdb1");
    EXPECT_EQ(sdb[1].kernelName, "sdb2");
    EXPECT_EQ(sdb[2].kernelName, "sdb5");
    EXPECT_EQ(scan.floppies, std::vector<std::string>{"fd0"});
    ASSERT_EQ(scan.cdDrives.size(), 1u);
    EXPECT_TRUE(scan.cdDrives[0].removable);
    ASSERT_EQ(scan.virtualVolumes.size(), 1u);
    EXPECT_EQ(scan.virtualVolumes[0].kernelName, "md0") << "a virtual volume without a size has no letter";
    EXPECT_TRUE(scan.Lists("sdb5"));
    EXPECT_FALSE(scan.Lists("sdb3"));
    EXPECT_FALSE(scan.Lists("loop0"));
}

TEST(DriveScan, AnEmptyOrMissingTreeHasNoDrives)
{
    CTempDir empty;
    // The path below the temporary folder was not created, so the scan must return empty lists and
    // not throw.
    const CMachineScan scan = DriveScan::ScanMachine(empty.Path().string() + "/nothing");
    EXPECT_TRUE(scan.hardDisks.empty());
    EXPECT_TRUE(scan.floppies.empty());
    EXPECT_TRUE(DriveAssign::AssignPositions(scan, {}).mask == 0);
}

TEST(DriveAssign, ImagesTakeTheFirstPositionsBeforeMoreHostDisksThanPositions)
{
    CFakeMachine machine;
    for (char c = 'a'; c <= 'j'; ++c)  // ten host disks for eight positions
        machine.Disk(std::string("sd") + c, {{std::string("sd") + c + "1", 1}, {std::string("sd") + c + "2", 2}});
    machine.Disk("fd0");
    const CMachineScan scan = DriveScan::ScanMachine(machine.Root());

    const std::vector<CAttached> attached = {
        Image("disk.img", AttachedKind::Partitioned, 2),
        Image("floppy.img", AttachedKind::Floppy),
        Image("bare.img", AttachedKind::Bare),
        Image("other.img", AttachedKind::Partitioned, 1),
    };
    // Two of the eight hard disk positions go to the partitioned images, which leaves six of the
    // ten host disks, sda to sdf. The bare image takes a letter but no disk position.
    const CDriveLayout layout = DriveAssign::AssignPositions(scan, attached);

    // Indexes 0 and 1 are the floppies and 2 to 9 the hard disks. The host's floppy keeps the
    // first place, ahead of the attached one.
    EXPECT_EQ(Sources(layout, false),
              (std::vector<std::string>{"/dev/fd0", "floppy.img", "disk.img", "other.img", "/dev/sda", "/dev/sdb",
                                        "/dev/sdc", "/dev/sdd", "/dev/sde", "/dev/sdf"}));
    const std::vector<std::string> letters = Sources(layout, true);
    const std::vector<std::string> expected = {
        "/dev/fd0", "floppy.img",                                      // A, B
        "disk.img@1048576", "disk.img@2097152", "bare.img", "other.img@1048576",  // C to F
        "/dev/sda1", "/dev/sda2", "/dev/sdb1", "/dev/sdb2", "/dev/sdc1", "/dev/sdc2", "/dev/sdd1", "/dev/sdd2",
        "/dev/sde1", "/dev/sde2", "/dev/sdf1", "/dev/sdf2",            // the host disks that got a position
        "-", "-", "-", "-", "-", "-", "-", "-"};
    EXPECT_EQ(letters, expected);
    // Bit n stands for letter n. Two floppies, four image volumes and twelve host partitions fill
    // A to R, the lowest 18 bits.
    EXPECT_EQ(layout.mask, (1u << 18) - 1);
    // sdg to sdj got no position either, but they were not attached by the user, so they are not
    // reported.
    EXPECT_TRUE(layout.unplaced.empty());
    ASSERT_TRUE(layout.letters[2]);
    EXPECT_EQ(layout.letters[2]->displayPath, "disk.img (partition 1)");
}

// Twelve loop disks of the machine for eight positions: the devices the user named come first
// in the order named, as the machine shows them; a named partition brings its disk.
TEST(DriveAssign, NamedHostDevicesComeFirstInTheMachinesForm)
{
    CFakeMachine machine;
    for (int n = 0; n < 12; ++n) {
        const std::string name = "loop" + std::to_string(n);
        machine.Disk(name, {{name + "p1", 1}}).Attribute(name, "loop/backing_file", "/images/" + name + ".img");
    }
    machine.Disk("sr0", {}, "pci0000:00/ata2/host1", 1).Disk("sr1", {}, "pci0000:00/ata2/host2", 1);
    const CMachineScan scan = DriveScan::ScanMachine(machine.Root());
    // A host device as the user names it: the kernel name is what links it to the scan, for a
    // disk, a partition or a CD drive alike.
    const auto named = [](const std::string& name) {
        CAttached attached;
        attached.path = "/dev/" + name;
        attached.kernelName = name;
        attached.listed = true;
        attached.blockDevice = true;
        return attached;
    };
    std::vector<CAttached> attached = {named("loop11"), Image("disk.img", AttachedKind::Partitioned, 1),
                                       named("loop9p1"), named("sr1")};
    const CDriveLayout layout = DriveAssign::AssignPositions(scan, attached);

    // The image comes before loop11 although it was named after it: images first, then named
    // devices, then the rest of the scan. loop9 is there through its partition, and loop0 to loop4
    // fill the five positions left.
    EXPECT_EQ(Sources(layout, false),
              (std::vector<std::string>{"-", "-", "disk.img", "/dev/loop11", "/dev/loop9", "/dev/loop0", "/dev/loop1",
                                        "/dev/loop2", "/dev/loop3", "/dev/loop4"}));
    const std::vector<std::string> letters = Sources(layout, true);
    // Eleven letters, C to M. sr1 comes before sr0 because it was named, but naming does not lift
    // a CD drive above the partitions.
    EXPECT_EQ(std::vector<std::string>(letters.begin() + 2, letters.begin() + 13),
              (std::vector<std::string>{"disk.img@1048576", "/dev/loop11p1", "/dev/loop9p1", "/dev/loop0p1",
                                        "/dev/loop1p1", "/dev/loop2p1", "/dev/loop3p1", "/dev/loop4p1", "/dev/sr1",
                                        "/dev/sr0", "-"}));
    ASSERT_TRUE(layout.letters[3]);
    EXPECT_EQ(layout.letters[3]->kind, VolumeKind::HostPartition) << "the partition node, not a byte range";
    EXPECT_TRUE(layout.unplaced.empty());

    // Named devices past the last position are reported, never dropped silently.
    for (const char* name : {"loop0", "loop1", "loop2", "loop3", "loop4", "loop5", "loop6", "loop7"})
        attached.push_back(named(name));
    // The list still holds the four earlier entries. The image, loop11 and loop9 take three
    // positions and loop0 to loop4 the other five, so the last three named disks are left over.
    EXPECT_EQ(DriveAssign::AssignPositions(scan, attached).unplaced,
              (std::vector<std::string>{"/dev/loop5", "/dev/loop6", "/dev/loop7"}));
}

TEST(DriveAssign, ImagesWithoutAnyPositionAreListed)
{
    // An empty scan, so the images compete only with each other.
    const CMachineScan none;
    std::vector<CAttached> attached;
    // Nine partitioned images of three partitions: eight hard disks and 24 letters, C to Z.
    for (int n = 0; n < 9; ++n)
        attached.push_back(Image("disk" + std::to_string(n) + ".img", AttachedKind::Partitioned, 3));
    attached.push_back(Image("bare.img", AttachedKind::Bare));
    attached.push_back(Image("gone.img", AttachedKind::Bare));
    attached.back().available = false;  // a file that went away is no position lost
    const CDriveLayout layout = DriveAssign::AssignPositions(none, attached);
    // The first eight images use up both the disks and the letters (8 * 3 = 24), so the ninth has
    // nowhere to go, and neither has the bare image, which needs a letter. The list keeps the
    // order of attaching.
    EXPECT_EQ(layout.unplaced, (std::vector<std::string>{"disk8.img", "bare.img"}));
    // Index 25 is Z, which goes to the third partition of the eighth image: 2 + 7 * 3 + 2 = 25.
    ASSERT_TRUE(layout.letters[25]);
    EXPECT_EQ(layout.letters[25]->source.path, "disk7.img");
    ASSERT_TRUE(layout.disks[9]);
    EXPECT_EQ(layout.disks[9]->source.path, "disk7.img");
}

TEST(DriveAssign, VolumesOfHostDisksComeInDiskPartitionWholeDiskCdAndVirtualOrder)
{
    CFakeMachine machine;
    // sdb is the second disk made and so has the numbers 8:1, which the mount line below marks as
    // mounted whole. sdc gets neither partitions nor a mount.
    machine.Disk("sda", {{"sda1", 1}, {"sda2", 2}})
        .Disk("sdb")
        .Disk("sdc")
        .Disk("sr0", {}, "pci0000:00/ata2/host1", 1)
        .Disk("md0")
        .Disk("sdd", {{"sdd1", 1}}, "pci0000:00/usb1/1-1", 1)
        .Mount("36 25 8:1 / /mnt rw - ext4 /dev/sdb rw");
    const CDriveLayout layout = DriveAssign::AssignPositions(DriveScan::ScanMachine(machine.Root()), {});
    const std::vector<std::string> letters = Sources(layout, true);
    const std::vector<std::string> head(letters.begin() + 2, letters.begin() + 8);
    // sdd1 comes before sdb although its disk is later: the partitions of all disks are placed
    // first, and whole-disk file systems follow.
    EXPECT_EQ(head, (std::vector<std::string>{"/dev/sda1", "/dev/sda2", "/dev/sdd1", "/dev/sdb", "/dev/sr0", "/dev/md0"}))
        << "sdc has neither partitions nor a file system";
    ASSERT_TRUE(layout.letters[4]);
    // Only the disk has a "removable" file, so the partition's volume has to take the flag from
    // its disk.
    EXPECT_TRUE(layout.letters[4]->removable) << "a partition of a removable disk";
    EXPECT_EQ(layout.letters[4]->diskKernelName, "sdd");
    EXPECT_EQ(layout.letters[5]->kind, VolumeKind::HostWholeDisk);
    EXPECT_EQ(layout.letters[6]->kind, VolumeKind::CdDrive);
    EXPECT_EQ(layout.letters[7]->kind, VolumeKind::VirtualVolume);
}

}  // namespace
