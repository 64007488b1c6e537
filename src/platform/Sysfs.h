// Small readers of sysfs and procfs text, used inside src/platform only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Sysfs {

// The whole content of a small text file (sysfs attributes, /proc/partitions), or nothing when
// it cannot be opened or read. Reads at most maxBytes.
std::optional<std::string> ReadText(const std::string& path, std::size_t maxBytes = 65536);

// The first unsigned decimal number of a file ("12345\n"), or nothing.
std::optional<std::uint64_t> ReadNumber(const std::string& path);

// Blanks and line ends removed from both ends.
std::string Trim(std::string_view text);

// Whether a file or directory exists (access F_OK).
bool Exists(const std::string& path);

// Names of the entries of a directory, without "." and "..", unsorted; empty when unreadable.
std::vector<std::string> ListDirectory(const std::string& path);

// Orders kernel names so that numbers compare by value: loop2 < loop10, sda < sdb < sdaa.
bool NaturalLess(std::string_view a, std::string_view b);

// The sysfs directory of a block device or partition by kernel name, /sys/class/block/NAME.
std::string ClassBlockDir(std::string_view kernelName);

// The device node of a kernel name: /dev/NAME ('!' in sysfs names stands for '/').
std::string DevicePath(std::string_view kernelName);

// One parsed /sys/block/DEV/stat line (the kernel's Documentation/block/stat.rst fields).
struct CBlockStat
{
    std::uint64_t readIos = 0;
    std::uint64_t readSectors = 0;   // 512-byte units whatever the sector size
    std::uint64_t readTicksMs = 0;
    std::uint64_t writeIos = 0;
    std::uint64_t writeSectors = 0;  // 512-byte units
    std::uint64_t writeTicksMs = 0;
    std::uint64_t inFlight = 0;
};

// Parses a stat line; nothing unless at least the first nine fields are numbers.
std::optional<CBlockStat> ParseBlockStat(std::string_view line);

// One line of /proc/self/mountinfo, with the octal escapes (\040 ...) of the paths decoded.
struct CMountEntry
{
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::string root;        // the mounted subtree of the file system
    std::string mountPoint;
    std::string fileSystemType;
    std::string source;      // "/dev/sda1", "server:/export" ...
};

// Parses one mountinfo line; nothing when it does not have the documented fields.
std::optional<CMountEntry> ParseMountInfoLine(std::string_view line);

// Every entry of /proc/self/mountinfo, in order.
std::vector<CMountEntry> ReadMountInfo();

}  // namespace Sysfs
