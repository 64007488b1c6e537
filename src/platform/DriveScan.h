// What the kernel lists of the machine's drives, read from sysfs and procfs under a root
// folder ("" for the machine itself; tests give a fake tree). Reads text files only: no device
// is opened, so a scan never waits for a drive.
#pragma once

#include <string>
#include <vector>

struct CScannedPartition
{
    std::string kernelName;  // "sda1", "nvme0n1p2"
    int number = 0;
};

struct CScannedDisk
{
    std::string kernelName;
    bool ata = false;        // attached through libata or the old IDE driver
    bool removable = false;
    // By number; extended-partition containers left out (the kernel gives them a node of
    // max(2, sector size / 512) units, a size no volume has).
    std::vector<CScannedPartition> partitions;
    // A disk without partitions whose whole device is mounted (from mountinfo); the snapshot
    // adds those whose file system a probe finds.
    bool wholeDiskFileSystem = false;
};

struct CScannedVolume
{
    std::string kernelName;
    bool removable = false;
};

struct CMachineScan
{
    std::vector<std::string> floppies;          // "fd0" and "fd1" where they exist
    std::vector<CScannedDisk> hardDisks;         // in map order: ATA first, then by group and name
    std::vector<CScannedVolume> cdDrives;        // sr*, by name
    std::vector<CScannedVolume> virtualVolumes;  // md, dm, ram, zram with a size, in that order

    // Whether a kernel name is one of the drives or partitions above.
    bool Lists(const std::string& kernelName) const;
};

namespace DriveScan {

// Reads ROOT/sys/block and ROOT/proc/self/mountinfo. A hard disk is a whole disk of the hard
// disk groups (DriveOrder::HardDiskGroup) that is not hidden, not an MMC boot or RPMB area, and,
// for a loop device, has a backing file.
CMachineScan ScanMachine(const std::string& root = std::string());

}  // namespace DriveScan
