// The string-table entries of the structure decoder: titles and findings (res/strings).
#pragma once

namespace Structure {

// Titles
inline constexpr unsigned kTextMbr = 5000;
inline constexpr unsigned kTextProtectiveMbr = 5001;
inline constexpr unsigned kTextEbr = 5002;
inline constexpr unsigned kTextGptHeader = 5003;
inline constexpr unsigned kTextGptEntries = 5004;

// Words of the values
inline constexpr unsigned kTextActive = 5050;          // a boot indicator 0x80
inline constexpr unsigned kTextUnused = 5051;          // a GPT entry of type zero

// Findings of the partition tables
inline constexpr unsigned kTextMbrSignature = 5100;    // %1 what offset 510 holds
inline constexpr unsigned kTextEbrSignature = 5101;    // %1 what offset 510 holds
inline constexpr unsigned kTextPastEnd = 5102;         // %1 partition, %2 its last sector, %3 the disk's
inline constexpr unsigned kTextOverlap = 5103;         // %1 %2 partitions, %3-%4 and %5-%6 their sectors
inline constexpr unsigned kTextPrimaryHeader = 5110;   // %1 why
inline constexpr unsigned kTextBackupHeader = 5111;    // %1 why
inline constexpr unsigned kTextPrimaryEntries = 5112;  // %1 why
inline constexpr unsigned kTextBackupEntries = 5113;   // %1 why
inline constexpr unsigned kTextBackupPastEnd = 5114;   // %1 AlternateLBA, %2 the disk's last sector
inline constexpr unsigned kTextHeadersDiffer = 5115;   // %1 the fields, "name primary/backup"
inline constexpr unsigned kTextEntriesDiffer = 5116;   // %1 how many, %2 which
inline constexpr unsigned kTextGoodCopy = 5117;        // %1 the sector of the valid copy
inline constexpr unsigned kTextBackupMissing = 5118;   // %1 where it should be

// Why a GPT header or array is not valid (the %1 of the findings above)
inline constexpr unsigned kTextNoGptSignature = 5130;
inline constexpr unsigned kTextHeaderSize = 5131;      // %1 HeaderSize
inline constexpr unsigned kTextHeaderCrc = 5132;       // %1 stored, %2 computed
inline constexpr unsigned kTextMyLba = 5133;           // %1 MyLBA, %2 the sector
inline constexpr unsigned kTextEntryArray = 5134;      // %1 entries, %2 bytes each
inline constexpr unsigned kTextEntriesCrc = 5135;      // %1 stored, %2 computed

} // namespace Structure
