// The sector view window: one drive examined sector by sector. It opens the drive's
// device for itself (read-write, else read-only), shows the current sector in a hex
// edit control, chooses the sector with three numeric fields (sector, head, track),
// writes a changed sector back after two confirmations, and carries the tool selectors
// that act on the current sector.
//
// Children talk to the window through CMessageTarget::SendMessage (synchronous, on the
// UI thread); worker threads post CPostedMessage events, which event() hands to
// SendMessage in the order they were posted.
//
// A device that open(2) refuses for lack of rights is asked of udisks2 on the session's
// worker: the window shows at once, says over the dump that it waits for the authorisation,
// and only its Quit acts until the device is open (closing it then leaves nothing open).
//
// Sector reads and writes run on the worker of the window's CSectorSession: the fields show
// the sector asked for at once, the dump shows it when it arrives, and the window stays
// responsive meanwhile (a pending read shows in the offset display after 100 ms, and says
// so beside the dump after a few seconds). One user action reads one sector.
#pragma once

#include "base/ExtString.h"
#include "base/WindowMessage.h"
#include "disk/GenericDisk.h"
#include "view/SectorPosition.h"
#include "view/SectorSession.h"

#include <QDialog>
#include <QFont>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class CGenericClass;
class CHexEdit;
class CNumEdit;
class CStatusRow;
class QLabel;
class QPushButton;
class CLazySound;

class CViewDisk : public QDialog, public CMessageTarget, public CDiskView
{
    Q_OBJECT
public:
    // Control ids of the template "ViewDisk".
    enum Control : int {
        kQuit = 2,
        kSaveSelector = 2300,
        kPrintSelector = 2100,
        kCopySelector = 1100,
        kFindSelector = 1301,
        kStopButton = 2713,
        kNextButton = 2712,
        kInfoSelector = 2800,
        kProgressBar = 2700,
        kDumpFrame = 2701,
        kOffsetText = 2703,
        kInlineHelp = 2704,
        kSectorLabel = 2705,
        kSectorField = 2706,
        kHeadLabel = 2707,
        kHeadField = 2709,
        kTrackLabel = 2710,
        kTrackField = 2711,
        kRecordName = 2715,
    };
    static constexpr int kFlashTimerPeriodMs = 1000;
    static constexpr std::uint32_t kSectorWrittenEvent = 0x40000002;

    // Opens the window on `disk` (borrowed: the disk outlives its window, and deletes it
    // when it goes first). When the drive's device cannot be opened at all the user is
    // told, the disk's selector is enabled again, no window appears and the object
    // deletes itself from the event loop. When open(2) refuses it for lack of rights, the
    // window shows waiting for udisks2 and builds itself once the device is open (or tells
    // "Cannot open" then and goes). `parent` is the main window.
    CViewDisk(QWidget* parent, CGenericDisk* disk);
    // Offers to write a changed sector (unless closing already did), then enables the
    // disk's selector again, gives it the focus and clears the disk's m_pView.
    ~CViewDisk() override;

    // Makes pressing a drive selector open this window on the drive.
    static void InstallViewFactory();
    // Every view opened from now on refuses typing, whatever the device allows (`--read-only`).
    static void SetReadOnlyMode(bool readOnly);
    // That mode, or the setting "View.ReadOnly" (an integer, not 0 for read-only).
    static bool ReadOnlyMode();
    // The open window of `disk`, if it has one.
    static CViewDisk* Of(const CGenericDisk* disk);

    // Whether the window was built: the device opened and the controls exist.
    bool IsOpen() const override { return m_pHexEdit != nullptr; }
    void BringForward() override;

    // The action bound to the tool selector `controlId`; null when no tool is registered
    // for it (ViewTools).
    CGenericClass* ToolAction(int controlId) const;

    // The custom messages of the children and of a search; returns 1 for each handled.
    long SendMessage(unsigned message, WPARAM wParam, LPARAM lParam) override;

    // Asks for the sector the fields name; it is shown when it arrives, with the caret on
    // `caretOffset` and `selectionLength` bytes selected. A changed sector is offered for
    // writing first. A call made while a question of the window is open is dropped. The
    // window may be deleted while its question is open: a caller that goes on afterwards
    // checks that it is still there.
    void ReadSector(int caretOffset, int selectionLength);
    // Writes the sector shown back to the device when it was changed and the user says
    // Yes twice; the write is recorded in the system log once it has completed.
    void SaveIfModified();
    // Steps the whole position: `direction` > 0 forward, else back; `amount` 10, 1, or 0
    // for to the end. The sector field carries into the head field and that into the
    // track field; the position runs around at both ends of the disk.
    void StepSector(int direction, int amount);
    // F4: the drive's write history, whose Restore undoes one write after the two questions.
    void ShowWriteHistory();
    // Sets the three fields to the absolute sector `sector`, without reading it.
    void GoToSector(std::uint64_t sector);
    // Goes to `sector` and shows it with the caret on `caretOffset` and `selectionLength`
    // bytes selected, as ReadSector does (a changed sector is offered for writing first).
    // Nothing while a search runs, whose hits move the fields.
    void ShowSector(std::uint64_t sector, int caretOffset, int selectionLength);
    // The search has disabled the position fields.
    bool IsSearching() const;

    CExtString GetFileStem() const;
    CExtString GetPositionText() const;
    CExtString GetPrintTitle() const;

    // Shows a search hit: goes to its sector, puts the caret on its first byte and selects
    // its bytes, as WM_FIND_HIT does with no selection. Ignored once the window is closing.
    void ShowFindHit(const CShownHit& hit);

    // What the window shows, for the tools: the drive, the sector whose bytes the dump
    // holds, its size and bytes (empty until the window is built and once it is closing;
    // otherwise they stay where they are and change with each sector shown), the dump
    // (null likewise), and whether a question of the window is open (a read asked for
    // meanwhile is dropped).
    CGenericDisk& Drive() const { return *m_pDisk; }
    std::uint64_t ShownSector() const { return m_nSector; }
    std::uint32_t SectorSize() const { return m_nSectorSize; }
    std::span<const std::uint8_t> ShownBytes() const;
    CHexEdit* Dump() const { return m_pHexEdit; }
    bool IsBusy() const { return m_bBusy; }

    // The absolute sector the fields name now.
    std::uint64_t FieldSector() const;
    // A read or a write asked for has not completed yet.
    bool IsPending() const;

    CGenericDisk* const m_pDisk;
    CNumEdit* m_pSectorEdit = nullptr;
    CNumEdit* m_pHeadEdit = nullptr;
    CNumEdit* m_pTrackEdit = nullptr;
    CHexEdit* m_pHexEdit = nullptr;
    CStatusRow* m_pProgress = nullptr;
    QFont m_Font;
    std::uint64_t m_nSector = 0;
    // The shown sector's bytes, m_nSectorSize of them, held by the session.
    std::uint8_t* m_pBuffer = nullptr;
    const std::uint32_t m_nSectorSize;
    // The drive's device and its worker, for the window's life; null when it could not be
    // opened.
    std::unique_ptr<CSectorSession> m_pSession;
    bool m_bReadOnly = false;
    bool m_bBusy = false;
    bool m_bTimerOn = false;

    // Where sector-write events go: the system log, or a test's socket (see CSyslog).
    std::string m_strLogSocket;

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

public slots:
    // Escape, the Quit button and the window's close box.
    void reject() override;

signals:
    // A sector was read (or failed to read: `readable` false, the buffer holds "?") and is
    // shown: ShownSector and ShownBytes give it. The tools that follow the current sector
    // (record name, save name) update from here.
    void sectorShown(bool readable);
    // The dump's caret moved to byte `offset` of the sector shown.
    void caretMoved(int offset);
    // The Next and Stop buttons of a running search: the find tool answers them.
    void nextRequested();
    void stopRequested();

private:
    bool OnInitDialog();
    void OnCancel();
    void OnCaretMoved(LPARAM caretOffset);
    void OnFieldCommit(WPARAM caretOffset, LPARAM value);
    void OnFindStarted();
    void OnFindEnded();
    void OnFindProgress(LPARAM percent);
    void OnNext();
    void OnStop();
    void OnTimer();

    // The device waits for udisks2 and polkit, or for its connection (`connecting`: a
    // qemu-nbd to start, a server to reach): only Quit acts, a note over the dump says so.
    void AwaitOpen(bool connecting);
    void OnAuthorisedOpen(const CSessionOpen& opened);
    void CreateFields();
    void CreateToolActions();
    void NameControls();
    void StopFlashing();
    void PlayHitSound();
    void EnableFields();
    void ReleaseDisk();
    void SetTabOrder();
    void OnReadDone(const CSectorOutcome& outcome);
    void OnWriteDone(const CSectorOutcome& outcome);
    SectorWriteRecorder SystemLogRecorder() const;
    void ShowPending();
    void ShowStillPending();
    void EndPending();
    void FinishClose();
    // Shows a message box of the window: reads asked for meanwhile are dropped, and a sector
    // that arrives meanwhile is shown once the box is closed. False when the window was
    // deleted meanwhile (its Quit pressed through the accessibility bus, its drive gone):
    // the caller then returns at once.
    bool Tell(unsigned stringId);
    void TakeDeferredRead();

    const CSectorGeometry& Geometry() const { return m_geometry; }
    CSectorAddress FieldAddress() const;
    CSectorAddress ShownAddress() const;

    // The tool actions, registered or unbound (bitmap and help only, kept disabled), in
    // selector order.
    std::vector<std::pair<int, std::unique_ptr<CGenericClass>>> m_toolActions;
    QLabel* m_pOffsetText = nullptr;
    QPushButton* m_pNextButton = nullptr;
    QPushButton* m_pStopButton = nullptr;
    CLazySound* m_pHitSound = nullptr;
    int m_nTimerId = 0;
    bool m_bClosing = false;
    bool m_bCloseAfterWrite = false;
    bool m_bToldLogRefused = false;  // the system log's refusal is told once
    bool m_bRereadAfterUndo = false;
    // CTRL steps move several fields; their commits read nothing until the step is done.
    bool m_bStepping = false;
    // The geometry the window opened with: a refresh of the drives never changes what the
    // fields, the sector shown and the sector written mean.
    CSectorGeometry m_geometry;
    int m_nPendingCaret = 0;
    int m_nPendingSelection = 0;
    std::optional<CSectorOutcome> m_deferredRead;
    bool m_bPendingShown = false;  // the offset display shows the pending mark
    QTimer m_pendingTimer;
    QTimer m_stillPendingTimer;
    QString m_strRecordName;  // the record label's text while it shows the pending note
    std::vector<QPointer<QWidget>> m_awaitingDisabled;  // enabled again once the device is open
    QPointer<QLabel> m_pAwaitingNote;
};
