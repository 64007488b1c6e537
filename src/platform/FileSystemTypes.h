// What a file system found by libblkid means to the drive queries: its name as the volume
// information reports it, the MBR type byte that stands for it, its flags and its serial.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace FileSystemTypes {

// The name reported for a libblkid TYPE/VERSION pair: "NTFS", "FAT" (FAT12 and FAT16),
// "FAT32", "exFAT", "CDFS" (iso9660), "UDF"; any other type as libblkid names it ("ext4").
std::string DisplayName(std::string_view blkidType, std::string_view blkidVersion);

// The MBR type byte of a volume that has no partition-table entry of its own (whole-disk file
// system, floppy, md/dm, bare image): NTFS and exFAT 0x07, FAT12 0x01, FAT16 0x06, FAT32 0x0C,
// any other recognised type 0x83; 0xFF when nothing is recognised (blkidType empty).
std::uint8_t PartitionTypeForFileSystem(std::string_view blkidType, std::string_view blkidVersion);

// The nearest MBR type byte of a GPT partition type GUID (any case):
//   Microsoft basic data: by the file system inside (NTFS and exFAT 0x07, FAT32 0x0C, FAT16 0x06,
//     FAT12 0x01), 0x07 when it holds anything else or nothing recognised;
//   Linux filesystem 0x83, Linux swap 0x82, Linux LVM 0x8E, Linux RAID 0xFD, EFI system 0xEF;
//   every other GUID 0xFF.
std::uint8_t PartitionTypeForGptGuid(std::string_view typeGuid, std::string_view blkidType,
                                     std::string_view blkidVersion);

// Case and Unicode flags and the longest name a file system defines, for file systems that
// define them: NTFS and UDF case-sensitive, case-preserving, Unicode, 255; FAT (long names) and
// exFAT case-preserving, Unicode, 255; ext2/3/4, btrfs, xfs, f2fs, jfs, reiserfs, nilfs2
// case-sensitive and case-preserving, 255. Nothing for the others.
struct CFileSystemTraits
{
    std::uint32_t flags = 0;
    std::uint32_t maxComponentLength = 0;
};
std::optional<CFileSystemTraits> TraitsOf(std::string_view blkidType);

// The 32-bit serial a file system stores, from libblkid's UUID text: NTFS gives its 64-bit
// serial as 16 hex digits and the low 32 bits are taken; FAT and exFAT give "XXXX-XXXX", the
// volume ID; any other UUID gives its first 8 hex digits. 0 when the text has no such digits.
std::uint32_t SerialFromUuid(std::string_view blkidType, std::string_view uuid);

}  // namespace FileSystemTypes
