// The string-table entries of the file-system structure modules: titles and findings
// (res/strings).
#pragma once

namespace Structure {

// Titles
inline constexpr unsigned kTextFatBoot = 5400;
inline constexpr unsigned kTextFatBootBackup = 5401;
inline constexpr unsigned kTextFatFsInfo = 5402;
inline constexpr unsigned kTextExfatBoot = 5403;
inline constexpr unsigned kTextExfatBootBackup = 5404;
inline constexpr unsigned kTextExfatChecksum = 5405;
inline constexpr unsigned kTextNtfsBoot = 5406;
inline constexpr unsigned kTextNtfsBootBackup = 5407;
inline constexpr unsigned kTextNtfsFile = 5408;
inline constexpr unsigned kTextNtfsIndex = 5409;
inline constexpr unsigned kTextExtSuperblock = 5410;
inline constexpr unsigned kTextExtSuperblockBackup = 5411;
inline constexpr unsigned kTextExtGroupDescriptors = 5412;
inline constexpr unsigned kTextSwap = 5413;
inline constexpr unsigned kTextLuks1 = 5414;
inline constexpr unsigned kTextLuks2 = 5415;
inline constexpr unsigned kTextLuks2Secondary = 5416;

// Words inside values and findings
inline constexpr unsigned kTextOtherBytes = 5430;   // a difference outside every field
inline constexpr unsigned kTextNotKnown = 5431;     // a count the file system has not worked out
inline constexpr unsigned kTextWordsDiffer = 5432;  // a checksum sector whose words differ
inline constexpr unsigned kTextCountOfBytes = 5433; // %1 a count, %2 the bytes it makes
inline constexpr unsigned kTextReference = 5434;    // %1 record number, %2 sequence number
inline constexpr unsigned kTextInUse = 5435;        // a file record's flag
inline constexpr unsigned kTextDirectory = 5436;    // a file record's flag

// Findings; %1 the backup's sector in each of a kind
inline constexpr unsigned kTextBootDiffers = 5450;         // %2 the fields
inline constexpr unsigned kTextBootInvalid = 5451;
inline constexpr unsigned kTextBootBackupInvalid = 5452;
inline constexpr unsigned kTextBootBothInvalid = 5453;
inline constexpr unsigned kTextFatCopyDiffers = 5454;      // %1 copy, %2 of %3 sectors, %4 first, %5 in FAT 1
inline constexpr unsigned kTextExfatChecksumBad = 5455;    // %1 sector, %2 stored, %3 computed
inline constexpr unsigned kTextSuperblockDiffers = 5456;   // %2 the fields
inline constexpr unsigned kTextSuperblockInvalid = 5457;
inline constexpr unsigned kTextSuperblockBackupInvalid = 5458;
inline constexpr unsigned kTextSuperblockBothInvalid = 5459;
inline constexpr unsigned kTextRecordTorn = 5460;
inline constexpr unsigned kTextRecordDamaged = 5461;

} // namespace Structure
