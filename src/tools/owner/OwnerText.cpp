/*
 * Turns the owner of a sector into the pieces of a status line: text before a link, the link, text
 * after it, and the sector the link goes to. The state of the index decides first, and the owners
 * are asked for only once it is ready. The kind of the first owner then picks a text from the
 * string table and fills in its numbers and names.
 */
#include "tools/owner/OwnerText.h"

#include "base/ExtString.h"

#include <tsk/libtsk.h>

namespace {

// String table ids. The markers in the texts must agree with the arg calls below: kAttributeAt
// takes the attribute and then the offset, kRecordOf the record number as %1, its %2 being the
// place of the link.
enum : unsigned {
    kIndexing = 6500,
    kDataAt = 6501,
    kAttributeAt = 6502,
    kRecordOf = 6503,
    kRecord = 6504,
    kMetadata = 6505,
    kUnallocated = 6506,
    kNoIndex = 6507,
    kOutside = 6508,
    kNoFileSystem = 6509,
};

// The stream's name after the file's, as NTFS tools write it.
QString NameWithStream(const COwner& owner)
{
    QString name = QString::fromStdString(owner.path);
    const auto colon = owner.attribute.find(':');
    // Only named $DATA streams add to the name: with path "/docs/report.txt" and attribute
    // "$DATA:notes" the result is "/docs/report.txt:notes". Other attributes are named in the text
    // after the link.
    if (colon != std::string::npos && owner.attribute.compare(0, 5, "$DATA") == 0)
        name += QString::fromStdString(owner.attribute.substr(colon));
    return name;
}

}  // namespace

COwnerStatus OwnerStatusText(const COwnerIndex& index, std::uint64_t sector)
{
    COwnerStatus status;
    switch (index.CurrentState()) {
    case COwnerIndex::State::Building:
    case COwnerIndex::State::Cancelled: status.after = CExtString(kIndexing); return status;
    case COwnerIndex::State::Failed: {
        const std::string why = index.FailureText();
        status.after = why.empty() ? QString(CExtString(kNoFileSystem))
                                   : QString(CExtString(kNoIndex)).arg(QString::fromStdString(why));
        return status;
    }
    case COwnerIndex::State::Ready: break;
    }
    const std::vector<COwner> owners = index.Owners(sector);
    if (owners.empty()) {
        status.after = CExtString(kOutside);
        return status;
    }
    // A sector may have several owners; the line has room for the first.
    const COwner& owner = owners.front();
    switch (owner.kind) {
    case COwner::Kind::FileData: {
        const bool data = owner.attribute.compare(0, 5, "$DATA") == 0;
        status.link = NameWithStream(owner);
        status.linkSector = owner.firstSector;
        const QString rest = data ? QString(CExtString(kDataAt)).arg(owner.offset)
                                  : QString(CExtString(kAttributeAt)).arg(QString::fromStdString(owner.attribute)).arg(owner.offset);
        status.after = QLatin1Char(' ') + rest;
        break;
    }
    case COwner::Kind::MftRecord:
        if (owner.path.empty()) {
            status.after = QString(CExtString(kRecord)).arg(owner.record);
        } else {
            // "$MFT record 37 (" + link + ")"
            const QString whole = QString(CExtString(kRecordOf)).arg(owner.record);
            // The arg call has filled %1 alone, so %2 still marks the place of the link. "$MFT
            // record 37 (%2)" splits into "$MFT record 37 (" and ")", the + 2 stepping over the
            // marker.
            const auto at = whole.indexOf(QLatin1String("%2"));
            status.before = whole.left(at);
            status.link = QString::fromStdString(owner.path);
            status.after = whole.mid(at + 2);
            status.linkSector = owner.firstSector;
        }
        break;
    case COwner::Kind::Metadata: status.after = QString(CExtString(kMetadata)).arg(QString::fromStdString(owner.path)); break;
    case COwner::Kind::Unallocated: status.after = CExtString(kUnallocated); break;
    }
    // A name without a sector to go to becomes plain text. It moves to the end of `before`, so
    // Plain() reads the same either way.
    if (!status.linkSector && !status.link.isEmpty()) {
        status.before += status.link;
        status.link.clear();
    }
    return status;
}
