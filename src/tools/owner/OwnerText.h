// What the sector view says a sector belongs to, in the program's language.
#pragma once

#include "tools/owner/OwnerIndex.h"

#include <QString>
#include <cstdint>
#include <optional>

struct COwnerStatus
{
    QString before;  // the text before the link (empty when there is no link)
    QString link;    // the linked name: a file, or the file whose NTFS record it is
    QString after;   // the rest: "(data, offset 4096)" ...
    std::optional<std::uint64_t> linkSector;  // where the link goes
    QString Plain() const { return before + link + after; }
};

// "indexing…" while the index is built, then the first owner of `sector`: "/docs/report.txt
// (data, offset 4096)", "/docs/report.txt:stream (data, offset 0)", "$MFT record 37
// (/docs/report.txt)", "file-system metadata ($MFT)", "unallocated", or that no file system
// holds the sector.
COwnerStatus OwnerStatusText(const COwnerIndex& index, std::uint64_t sector);
