// Drive descriptions the window-free tests of drive texts and panels build their cases from.
#pragma once

#include "disk/DiskTexts.h"

#include <QString>

#include <cstdint>

namespace DriveSamples {

inline CDiskGeometry Geometry(std::uint64_t cylinders, std::uint32_t heads, std::uint32_t sectors, std::uint32_t bytes)
{
    return {.cylinders = cylinders, .tracksPerCylinder = heads, .sectorsPerTrack = sectors, .bytesPerSector = bytes};
}

inline CDiskPerformance Counters(std::uint64_t read, std::uint64_t readTime, std::uint64_t written,
                                 std::uint64_t writeTime)
{
    return {.readKiB = read, .writtenKiB = written, .readTimeMs = readTime, .writeTimeMs = writeTime};
}

// A volume of 8 MiB on a fixed disk: 4086 clusters of four 512-byte sectors, 4000 of them
// free, names of up to 255 characters that keep their case and are stored in Unicode.
inline DiskTexts::LogicalDiskData FixedVolume(const char* label, const char* fileSystem, std::uint8_t type,
                                              std::uint32_t serial)
{
    DiskTexts::LogicalDiskData disk;
    disk.volumeName = QString::fromLatin1(label);
    disk.fileSystemName = QString::fromLatin1(fileSystem);
    disk.partitionType = type;
    disk.serialNumber = serial;
    disk.fileSystemFlags = kFsCaseIsPreserved | kFsUnicodeStoredOnDisk;
    disk.maxComponentLength = 255;
    disk.driveType = kDriveFixed;
    disk.sectorsPerCluster = 4;
    disk.bytesPerSector = 512;
    disk.freeClusters = 4000;
    disk.totalClusters = 4086;
    disk.partitionLengthBytes = 8388608;
    return disk;
}

}  // namespace DriveSamples
