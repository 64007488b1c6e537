// The text the kernel writes (mountinfo, block stat files) and the order of kernel names.
#include "platform/DriveOrder.h"
#include "platform/Sysfs.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(DriveOrder, AtaDisksFirstThenEachGroupInKernelNameOrder)
{
    // The flag marks ATA disks and outranks the name: sdc comes before sdb because only sdc has it
    // set.
    std::vector<DriveOrder::CDiskName> disks = {
        {"loop10", false}, {"vdb", false},    {"sdaa", false},   {"loop2", false},  {"nvme1n1", false},
        {"sdb", false},    {"xvda", false},   {"mmcblk0", false}, {"sdz", false},   {"nvme0n2", false},
        {"sdc", true},     {"nvme0n10", false}, {"sda", true},    {"hda", false},   {"vda", false},
    };
    DriveOrder::SortHardDisks(disks);
    std::vector<std::string> names;
    for (const auto& disk : disks)
        names.push_back(disk.kernelName);
    const std::vector<std::string> expected = {
        "sda", "sdc",                        // ATA, whatever the name
        "hda", "sdb", "sdz", "sdaa",         // then sd (with the old IDE names), sdz before sdaa
        "nvme0n2", "nvme0n10", "nvme1n1",    // numbers by value
        "vda", "vdb", "mmcblk0", "xvda",
        "loop2", "loop10",
    };
    EXPECT_EQ(names, expected);
    // Names that do not belong among the hard disks get -1 instead of a group.
    EXPECT_EQ(DriveOrder::HardDiskGroup("sr0"), -1);
    EXPECT_EQ(DriveOrder::HardDiskGroup("md127"), -1);
    EXPECT_EQ(DriveOrder::HardDiskGroup("zram0"), -1);
}

TEST(DriveOrder, VirtualVolumesByKindThenName)
{
    // The kinds have a fixed order that is not alphabetical, with md before dm. Within a kind
    // numbers count by value, so dm-2 precedes dm-10.
    std::vector<std::string> names = {"zram0", "dm-10", "ram1", "md127", "dm-2", "md0", "ram0"};
    DriveOrder::SortVirtualVolumes(names);
    const std::vector<std::string> expected = {"md0", "md127", "dm-2", "dm-10", "ram0", "ram1", "zram0"};
    EXPECT_EQ(names, expected);
}

TEST(Sysfs, ParsesMountInfoLinesWithOptionalFieldsAndEscapedPaths)
{
    const auto entry = Sysfs::ParseMountInfoLine(
        "36 35 98:0 /sub\\040dir /mnt/my\\040disk rw,noatime master:1 shared:7 - ext4 /dev/sd\\134a1 rw,errors=continue");
    // The optional fields vary in number and end at the lone "-", so the type and source must be
    // located from there. Escapes are three octal digits: \040 is a space and \134 a backslash,
    // which turns sd\134a1 into sd\a1.
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->major, 98u);
    EXPECT_EQ(entry->minor, 0u);
    EXPECT_EQ(entry->root, "/sub dir");
    EXPECT_EQ(entry->mountPoint, "/mnt/my disk");
    EXPECT_EQ(entry->fileSystemType, "ext4");
    EXPECT_EQ(entry->source, "/dev/sd\\a1");

    const auto plain = Sysfs::ParseMountInfoLine("22 28 0:21 / /proc rw,relatime - proc proc rw");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->mountPoint, "/proc");
    EXPECT_EQ(plain->source, "proc");

    // In turn: an empty line, no "-" separator, a device number without a colon, and a minor
    // number that is not numeric.
    for (const char* broken : {"", "22 28 0:21 / /proc rw,relatime proc proc rw", "22 28 021 / /proc rw - proc proc rw",
                               "22 28 0:x / /proc rw,relatime - proc proc rw"}) {
        EXPECT_FALSE(Sysfs::ParseMountInfoLine(broken)) << broken;
    }
}

TEST(Sysfs, ParsesBlockStatLines)
{
    // reads merges sectors ticks writes merges sectors ticks in_flight io_ticks queue ...
    const auto stat = Sysfs::ParseBlockStat(
        "    2011      404   215946      813     1234        5    16384      700        3     1500     1513    0 0 0 0 0 0\n");
    // The leading spaces, the final newline and the fields after in_flight must not disturb
    // parsing.
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->readIos, 2011u);
    EXPECT_EQ(stat->readSectors, 215946u);
    EXPECT_EQ(stat->readTicksMs, 813u);
    EXPECT_EQ(stat->writeIos, 1234u);
    EXPECT_EQ(stat->writeSectors, 16384u);
    EXPECT_EQ(stat->writeTicksMs, 700u);
    EXPECT_EQ(stat->inFlight, 3u);
    // in_flight is the ninth field, so eight values are too few.
    EXPECT_FALSE(Sysfs::ParseBlockStat("1 2 3 4 5 6 7 8"));
    // Nine fields are present here, so the word in place of a number is the only reason to refuse
    // the line.
    EXPECT_FALSE(Sysfs::ParseBlockStat("1 2 3 4 five 6 7 8 9"));
}

}  // namespace
