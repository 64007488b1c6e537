// What the drive map's files share: small helpers of the queries, over sysfs and the nodes.
#pragma once

#include "platform/FileDescriptor.h"
#include "platform/QueryResult.h"
#include "platform/ResolvedPath.h"
#include "platform/Sysfs.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace DriveMapDetail {

inline bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

inline std::uint32_t Clamp32(std::uint64_t value, std::uint32_t limit)
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, limit));
}

inline CQueryError NoDrive()
{
    return CQueryError{0, 0, "no drive"};
}

inline CFileDescriptor OpenForQuery(const std::string& path)
{
    // With O_NONBLOCK the open does not wait for the device to be ready; a CD drive without a disc
    // can still be opened this way.
    return CFileDescriptor::Open(path, O_RDONLY | O_NONBLOCK);
}

inline std::string KernelNameOfDevice(dev_t rdev)
{
    // The kernel's link for a device number ends in the device's own folder: 8:1 resolves to one
    // whose leaf is sda1. An unresolvable link gives an empty name.
    return ResolvedPath::LeafOf("/sys/dev/block/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)))
        .value_or(std::string());
}

inline bool IsRemovable(const std::string& kernelName)
{
    // A missing or unreadable attribute counts as not removable.
    return !kernelName.empty() && Sysfs::ReadNumber(Sysfs::ClassBlockDir(kernelName) + "/removable").value_or(0) == 1;
}

inline std::int64_t MtimeNs(const struct stat& info)
{
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

inline std::uint64_t SizeOfOpenNode(int fd, const struct stat& info)
{
    // stat reports no size for a block device node, so st_size serves image files and the ioctl
    // serves devices.
    if (!S_ISBLK(info.st_mode))
        return static_cast<std::uint64_t>(info.st_size);
    std::uint64_t bytes = 0;
    // A failed ioctl gives 0, which callers cannot tell from an empty device.
    return ::ioctl(fd, BLKGETSIZE64, &bytes) == 0 ? bytes : 0;
}

}  // namespace DriveMapDetail
