// The string-table entries of the structure decoder: titles and findings (res/strings).
#pragma once

namespace Structure {

// Titles
inline constexpr unsigned kTextMbr = 5000;
inline constexpr unsigned kTextProtectiveMbr = 5001;
inline constexpr unsigned kTextEbr = 5002;
inline constexpr unsigned kTextGptHeader = 5003;
inline constexpr unsigned kTextGptEntries = 5004;

// Findings of the partition tables
inline constexpr unsigned kTextMbrSignature = 5100;    // %1 what offset 510 holds
inline constexpr unsigned kTextEbrSignature = 5101;    // %1 what offset 510 holds
inline constexpr unsigned kTextPastEnd = 5102;         // %1 partition, %2 its last sector, %3 the disk's
inline constexpr unsigned kTextOverlap = 5103;         // %1 %2 partitions, %3-%4 and %5-%6 their sectors

} // namespace Structure
