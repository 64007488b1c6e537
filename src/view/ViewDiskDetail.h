// What the sector view's files share: the texts it loads by number, and its sizes and times.
#pragma once

namespace ViewDiskDetail {

enum : unsigned {
    kCannotRead = 2747,
    kCannotWrite = 2748,
    kAskSave = 2723,
    kAskReallySave = 2724,
    kFirstHelpLine = 2725,
    kLastHelpLine = 2745,
    kSaveHelp = 2301,
    kPrintHelp = 2101,
    kFindHelp = 1313,
    kCopyHelp = 1101,
    kInfoHelp = 2811,
    kStillReading = 2751,
    kAwaitingAuthorisation = 2757,
    kAwaitingConnection = 7401,
    kDumpName = 2780,
    kDumpFrameName = 2781,
    kProgressName = 2782,
    kReadOnlyTitle = 6000,
    kReadBackDiffers = 6001,
    kJournalFailed = 6002,
    kLogRefused = 6003,
    kSectorChanged = 6006,
    kWrongDrive = 6009,
    kNoOldBytes = 6010,
};

inline constexpr int kBytesPerLine = 16;
inline constexpr int kDumpFontPixels = 16;
// Low-DPI screens shrink the dialog units more than a readable font: the dump keeps shrinking
// down to this before a line may be cut off.
inline constexpr int kSmallestDumpFontPixels = 4;
inline constexpr unsigned kAllEventTypes = 7;
inline constexpr unsigned kProgressMaximum = 100;
// A read that takes longer than this shows as pending in the offset display ...
inline constexpr int kPendingShownMs = 100;
// ... and, after this, says so beside the dump.
inline constexpr int kStillPendingMs = 3000;

}  // namespace ViewDiskDetail
