/*
 * Translates the type, version and UUID strings of libblkid into a display name, an MBR type byte,
 * name-handling flags and a serial number. The functions are lookups without state, so they can be
 * called in any order. Type strings are compared exactly, case included, whereas partition GUIDs
 * are lowercased first. The GUID lookup falls back on the file-system lookup in one case, FAT
 * inside a basic data partition.
 */
#include "platform/FileSystemTypes.h"

#include "platform/DriveFacts.h"

#include <array>
#include <cctype>

namespace FileSystemTypes {

namespace {

bool IsFat(std::string_view type)
{
    return type == "vfat" || type == "msdos";
}

std::string Lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// Dashes are skipped, but any other non-hex character voids the whole text: "12AB-34CD" gives
// "12AB34CD", "12AG" gives nothing.
std::string HexDigits(std::string_view text)
{
    std::string digits;
    for (const char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits.push_back(c);
        else if (c != '-')
            return {};
    return digits;
}

// Expects hex digits only and at most eight of them, since a ninth would shift the first out. "1A"
// goes 1, then 1 * 16 + 10 = 26.
std::uint32_t ParseHex32(std::string_view digits)
{
    std::uint32_t value = 0;
    for (const char c : digits) {
        const int digit = std::isdigit(static_cast<unsigned char>(c))
                              ? c - '0'
                              : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return value;
}

}  // namespace

std::string DisplayName(std::string_view blkidType, std::string_view blkidVersion)
{
    if (blkidType == "ntfs")
        return "NTFS";
    if (IsFat(blkidType))
        return blkidVersion == "FAT32" ? "FAT32" : "FAT";
    if (blkidType == "exfat")
        return "exFAT";
    if (blkidType == "iso9660")
        return "CDFS";
    if (blkidType == "udf")
        return "UDF";
    return std::string(blkidType);
}

std::uint8_t PartitionTypeForFileSystem(std::string_view blkidType, std::string_view blkidVersion)
{
    if (blkidType.empty())
        return 0xFF;
    if (blkidType == "ntfs" || blkidType == "exfat")
        return 0x07;
    if (IsFat(blkidType)) {
        if (blkidVersion == "FAT12")
            return 0x01;
        if (blkidVersion == "FAT32")
            return 0x0C;
        // Reached by FAT16 and also by a FAT whose version is empty or unknown.
        return 0x06;
    }
    return 0x83;
}

std::uint8_t PartitionTypeForGptGuid(std::string_view typeGuid, std::string_view blkidType,
                                     std::string_view blkidVersion)
{
    struct CGuidType
    {
        const char* guid;
        std::uint8_t type;
    };
    // The GUIDs here must stay in lower case, because the lookup lowercases only its argument.
    static constexpr std::array<CGuidType, 6> kTable{{
        {"0fc63daf-8483-4772-8e79-3d69d8477de4", 0x83},  // Linux filesystem
        {"0657fd6d-a4ab-43c4-84e5-0933c84b4f4f", 0x82},  // Linux swap
        {"e6d6d379-f507-44c2-a23c-238f2a3df928", 0x8E},  // Linux LVM
        {"a19d880f-05fc-4d3b-a006-743f0f84911e", 0xFD},  // Linux RAID
        {"c12a7328-f81f-11d2-ba4b-00a0c93ec93b", 0xEF},  // EFI system
        {"ebd0a0a2-b9e5-4433-87c0-68b6b72699c7", 0x07},  // Microsoft basic data
    }};
    const std::string guid = Lower(typeGuid);
    for (const CGuidType& entry : kTable) {
        if (guid != entry.guid)
            continue;
        // Only FAT needs refining by version; NTFS, exFAT and unrecognised contents keep the
        // table's 0x07.
        if (entry.type == 0x07 && IsFat(blkidType))
            return PartitionTypeForFileSystem(blkidType, blkidVersion);
        return entry.type;
    }
    return 0xFF;
}

std::optional<CFileSystemTraits> TraitsOf(std::string_view blkidType)
{
    constexpr std::uint32_t kPosix = kFsCaseSensitive | kFsCaseIsPreserved;
    constexpr std::uint32_t kWindows = kFsCaseSensitive | kFsCaseIsPreserved | kFsUnicodeStoredOnDisk;
    constexpr std::uint32_t kFatLongNames = kFsCaseIsPreserved | kFsUnicodeStoredOnDisk;
    if (blkidType == "ntfs" || blkidType == "udf")
        return CFileSystemTraits{kWindows, 255};
    if (IsFat(blkidType) || blkidType == "exfat")
        return CFileSystemTraits{kFatLongNames, 255};
    for (const char* posix : {"ext2", "ext3", "ext4", "btrfs", "xfs", "f2fs", "jfs", "reiserfs", "nilfs2"})
        if (blkidType == posix)
            return CFileSystemTraits{kPosix, 255};
    // No value means the traits are unknown, which differs from a file system with no flags set.
    return std::nullopt;
}

std::uint32_t SerialFromUuid(std::string_view blkidType, std::string_view uuid)
{
    const std::string digits = HexDigits(uuid);
    // Too few digits give 0, which a caller can't tell from a stored serial of zero.
    if (digits.size() < 8)
        return 0;
    // NTFS takes the end of the text, the others the start: "0123456789ABCDEF" gives 0x89ABCDEF
    // for NTFS, while "12AB-34CD" on FAT gives 0x12AB34CD.
    if (blkidType == "ntfs")
        return ParseHex32(std::string_view(digits).substr(digits.size() - 8));
    return ParseHex32(std::string_view(digits).substr(0, 8));
}

}  // namespace FileSystemTypes
