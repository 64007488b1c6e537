/*
 * Turns a drive source into one line of text that stays comparable over time. DriveIdentity::Of
 * picks a form from the source kind and from what stat reports, and hands block devices to
 * BlockIdentity. That function describes a whole disk through DiskIdentity, or a partition by its
 * UUID, falling back to its number, its start and the identity of the parent disk. The helpers
 * keep no state and report a missing value as nothing, which moves the search on to the next
 * source. Since the texts are meant to be compared, changing a word, a separator or the order of
 * the sources changes the identity of drives already recorded.
 */
#include "platform/DriveIdentity.h"

#include "platform/ResolvedPath.h"
#include "platform/Sysfs.h"

#include <cerrno>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// Blanks inside a value become underscores because spaces separate the fields of the identity: "AB
// 12" is written "AB_12".
std::string Clean(std::string text)
{
    text = Sysfs::Trim(text);
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ')
            c = '_';
    return text;
}

std::optional<std::string> Attribute(const std::string& dir, const char* name)
{
    const std::optional<std::string> text = Sysfs::ReadText(dir + "/" + name);
    if (!text)
        return std::nullopt;
    std::string value = Clean(*text);
    // An attribute that is present but empty counts as absent, so that DiskIdentity tries its next
    // source.
    if (value.empty())
        return std::nullopt;
    return value;
}

// A property of the udev database entry of block device `rdev` ("ID_PART_ENTRY_UUID").
std::optional<std::string> UdevProperty(dev_t rdev, const std::string& name)
{
    const std::string path =
        "/run/udev/data/b" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
    const std::optional<std::string> text = Sysfs::ReadText(path);
    if (!text)
        return std::nullopt;
    // The "=" belongs to the key, so ID_WWN does not match a line for a longer name that begins
    // the same way.
    const std::string key = "E:" + name + "=";
    for (std::size_t at = 0; at < text->size();) {
        std::size_t end = text->find('\n', at);
        // A last line without a line end runs to the end of the text; the step past it then ends
        // the loop.
        if (end == std::string::npos)
            end = text->size();
        if (text->compare(at, key.size(), key) == 0) {
            std::string value = Clean(text->substr(at + key.size(), end - at - key.size()));
            if (!value.empty())
                return value;
        }
        at = end + 1;
    }
    return std::nullopt;
}

std::string SizeText(const std::string& sysDir)
{
    // sysfs counts 512-byte units whatever the sector size.
    const std::optional<std::uint64_t> units = Sysfs::ReadNumber(sysDir + "/size");
    // An unreadable size gives "0" and does not fail the identity; 2048 units give "1048576".
    return std::to_string(units.value_or(0) * 512);
}

// The first source that answers wins: the WWN from sysfs then udev, the serial in the same order,
// the backing file of a loop device, and last the node path.
std::string DiskIdentity(const std::string& sysDir, dev_t rdev, const std::string& node)
{
    const std::string size = " size=" + SizeText(sysDir);
    if (auto wwn = Attribute(sysDir, "wwid"))
        return "disk wwn=" + *wwn + size;
    if (auto wwn = Attribute(sysDir, "device/wwid"))
        return "disk wwn=" + *wwn + size;
    if (auto wwn = UdevProperty(rdev, "ID_WWN"))
        return "disk wwn=" + *wwn + size;
    if (auto serial = Attribute(sysDir, "serial"))
        return "disk serial=" + *serial + size;
    if (auto serial = Attribute(sysDir, "device/serial"))
        return "disk serial=" + *serial + size;
    if (auto serial = UdevProperty(rdev, "ID_SERIAL"))
        return "disk serial=" + *serial + size;
    // The offset is part of the identity because two loop devices can show different parts of one
    // backing file.
    if (auto backing = Attribute(sysDir, "loop/backing_file"))
        return "disk loop=" + *backing + " offset=" + Attribute(sysDir, "loop/offset").value_or("0") + size;
    return "disk node=" + node + size;
}

std::optional<std::string> BlockIdentity(const std::string& node, dev_t rdev)
{
    // This path is a link to the device's own folder. The "/.." used below reaches the parent disk
    // only if the link is followed first; shortening the text alone would give /sys/dev/block.
    const std::string sysDir = "/sys/dev/block/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
    // The kernel gives a "partition" file to partitions and not to whole disks.
    if (!Sysfs::Exists(sysDir + "/partition"))
        return DiskIdentity(sysDir, rdev, node);
    if (auto partUuid = UdevProperty(rdev, "ID_PART_ENTRY_UUID"))
        return "part partuuid=" + *partUuid;
    const std::string number = Attribute(sysDir, "partition").value_or("0");
    const std::string start = Attribute(sysDir, "start").value_or("0");
    // The disk is the partition's parent folder in sysfs.
    const std::optional<std::string> parentDir = ResolvedPath::Of(sysDir + "/..");
    // Stays "unknown" when the parent folder or its device number cannot be read, so a partition
    // still gets an identity.
    std::string disk = "unknown";
    if (parentDir) {
        const std::optional<std::string> devText = Sysfs::ReadText(*parentDir + "/dev");
        unsigned diskMajor = 0;
        unsigned diskMinor = 0;
        // The file holds text such as "8:0"; both numbers must be read before they are used.
        if (devText && std::sscanf(devText->c_str(), "%u:%u", &diskMajor, &diskMinor) == 2) {
            const std::optional<std::string> leaf = ResolvedPath::LeafOf(*parentDir);
            // The disk's own number is passed, not the partition's, because DiskIdentity looks up
            // udev properties by it.
            disk = DiskIdentity(*parentDir, makedev(diskMajor, diskMinor), Sysfs::DevicePath(leaf.value_or("")));
        }
    }
    return "part number=" + number + " start=" + start + " of " + disk;
}

}  // namespace

std::string DriveIdentity::CanonicalPath(const std::string& path)
{
    return ResolvedPath::Of(path).value_or(path);
}

std::optional<std::string> DriveIdentity::Of(const CDriveSource& source)
{
    std::optional<std::string> identity;
    struct stat info{};
    if (source.kind == SourceKind::NbdUri) {
        // An export is known only by its URI; its secrets stay out of the journal.
        identity = "nbd uri=" + Clean(DriveSource::RedactedUri(source.path));
    } else if (::stat(source.path.c_str(), &info) != 0) {
        // Nothing runs between stat and this return, so the caller finds stat's errno.
        return std::nullopt;
    } else if (source.kind == SourceKind::DiskImage && S_ISREG(info.st_mode)) {
        // A qcow2 or VMDK file grows as it is written, so its size is no part of what it is.
        identity = "image path=" + Clean(CanonicalPath(source.path)) + " inode=" + std::to_string(info.st_ino);
    } else if (S_ISBLK(info.st_mode)) {
        // st_rdev is the device the node stands for; st_dev would be the file system that holds
        // the node.
        identity = BlockIdentity(CanonicalPath(source.path), info.st_rdev);
    } else if (S_ISREG(info.st_mode)) {
        const std::string canonical = CanonicalPath(source.path);
        identity = "file path=" + Clean(canonical) + " inode=" + std::to_string(info.st_ino) +
                   " size=" + std::to_string(info.st_size);
    } else {
        // stat succeeded here, so errno has to be set by hand.
        errno = ENOTBLK;
        return std::nullopt;
    }
    // Both zero means the whole drive. A window of 4096 bytes from byte 1048576 adds "
    // window=1048576+4096". Each branch that reaches this line has set identity, so it may be
    // dereferenced.
    if (source.firstByte != 0 || source.lengthBytes != 0)
        *identity += " window=" + std::to_string(source.firstByte) + "+" + std::to_string(source.lengthBytes);
    return identity;
}
