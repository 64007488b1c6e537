// The sector view's handle on one drive, without windows: it opens the device read-only,
// reads whole sectors on a worker of its own (CWorker), and holds the sector shown (its number
// and its bytes). A confirmed write opens the device for writing on the worker, for that one
// write, through the journalled write sequence (platform/JournalledWrite.h), and closes it:
// a session that writes nothing never holds a write descriptor. The window asks the questions
// and paints; the rules of what is read and written live here.
//
// Opening: Open tries open(2) only and returns at once. A device refused for lack of rights
// may be opened by udisks2 (polkit may ask the user for a password meanwhile): OpenAuthorised
// does that on the worker and `opened` tells the outcome, so the window stays movable and
// closable while polkit asks; the writes of such a session are opened through udisks2 too. A
// handle that arrives after the session has gone is closed.
//
// Reads are latest-wins: a read asked for while another waits replaces it, and each read
// begins a new generation, so after a burst of steps only the last position is read and the
// result of an earlier one that was already running is dropped. Writes are never dropped
// nor reordered, and run before any read asked for after them; each one's writeDone comes.
// Results come back on the thread that made the session, as queued calls.
//
// The worker's jobs own the device handle with the session. When the session goes, it drops
// the reads not started, gives the confirmed writes a moment to reach the disk, and joins the
// worker with a bounded wait: a read stuck on a disk that does not answer never holds up
// closing the window; its thread is left to end on its own (the writes behind it, and their
// log records, still run then), holding only the handle, and is never killed.
#pragma once

#include "base/Worker.h"
#include "base/WorkerDelivery.h"
#include "platform/DriveSource.h"
#include "platform/JournalledWrite.h"
#include "platform/SectorDevice.h"
#include "platform/UndoJournal.h"

#include <QLoggingCategory>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcView)

// How the device could be opened: the three outcomes stay apart. ReadWrite: open for reading,
// and a confirmed write may open it for writing; ReadOnly: it cannot be written.
enum class SessionAccess { ReadWrite, ReadOnly, Failed };

struct CSessionOpen
{
    SessionAccess access = SessionAccess::Failed;
    int error = 0;  // errno of the open when it failed; why it cannot be written when ReadOnly
    // Not opened yet: the open must connect first (a qemu-nbd to start for an image, a server
    // to reach), which may take long; OpenOnWorker does it.
    bool connects = false;
};

// What became of one sector read or write.
struct CSectorOutcome
{
    std::uint64_t sector = 0;
    std::uint64_t offset = 0;   // byte offset of the sector on the device
    int error = 0;              // errno; 0 with `ok` false for a short transfer (the end)
    std::size_t bytes = 0;      // bytes transferred
    bool ok = false;
    bool offsetOverflow = false; // the sector lies beyond 64 bits of byte offset
    // A write's: the drive written, how far the write sequence went, its journal record, and
    // whether the system log refused its record.
    CDriveSource source;
    WriteStage stage = WriteStage::Written;
    std::string journalId;
    bool logRefused = false;
};

// The handle the session works on, or why it could not be opened (as CSectorDevice::Open).
using CSourceOpenResult = CQueryResult<std::unique_ptr<CSectorSource>>;

// Opens the handle the session works on; the view uses the real device. `fallback` says
// whether udisks2 may be asked (on the worker only).
using SectorSourceOpener =
    std::function<CSourceOpenResult(const CDriveSource& source, DeviceAccess access, AccessFallback fallback)>;

// The record of a completed sector write in the system log, made by the worker right after the
// write, so that it is made even when the window has gone meanwhile: `before` is what the
// sector held (empty when it could not be read first), `after` what was written. Returns
// whether the system log took it.
using SectorWriteRecorder = std::function<bool(const CSectorOutcome& written, std::span<const std::uint8_t> before,
                                               std::span<const std::uint8_t> after)>;

class CSectorSession : public QObject
{
    Q_OBJECT
public:
    static constexpr std::uint8_t kUnreadByte = '?';

    explicit CSectorSession(std::uint32_t sectorSize, QObject* parent = nullptr);
    ~CSectorSession() override;

    // The real device, unless a test replaces it for the sessions made from then on.
    static void SetSourceOpener(SectorSourceOpener opener);

    // Opens `source` read-only with open(2) alone: it never waits for anybody. Logs a failure
    // that NeedsAuthorisation does not leave to OpenAuthorised. An image or export that must
    // be connected to first is not opened here (`connects`).
    // Every failed open, read and write is logged once, under sectorix.view (base/DeviceLog.h).
    CSessionOpen Open(const CDriveSource& source);
    // Open was refused for lack of rights: udisks2 may still open the device.
    static bool NeedsAuthorisation(const CSessionOpen& refused);
    // Opens `source` read-only on the worker, asking udisks2 where open(2) refuses it;
    // `opened` follows (not after the session has gone). Logs a failure.
    void OpenAuthorised(const CDriveSource& source);
    // Opens `source` read-only on the worker without udisks2 (what Open left, `connects`);
    // `opened` follows as for OpenAuthorised.
    void OpenOnWorker(const CDriveSource& source);
    // OpenAuthorised or OpenOnWorker runs.
    bool IsOpening() const { return m_bOpening; }
    bool IsOpen() const { return m_bOpen; }
    bool IsReadOnly() const { return m_bReadOnly; }
    std::uint32_t SectorSize() const { return m_nSectorSize; }
    // The drive's name in the journal records ("C", "0", a path).
    void SetDriveName(const std::string& name) { m_strDriveName = name; }
    // The undo journal's folder: CUndoJournal::DefaultFolder() when the session was made.
    const std::string& JournalFolder() const { return m_strJournalFolder; }

    // The sector shown and its bytes (SectorSize() of them; "?" where it could not be read).
    std::uint8_t* Buffer() { return m_buffer.data(); }
    const std::uint8_t* Buffer() const { return m_buffer.data(); }
    std::uint64_t Sector() const { return m_nSector; }

    // Asks for `sector`; readDone follows once it is in Buffer(). A read asked for before and
    // not yet started is dropped, and the result of one already running is not shown.
    void RequestRead(std::uint64_t sector);
    // A read was asked for and its result has not arrived.
    bool IsReadPending() const { return m_bReadPending; }
    std::uint64_t PendingSector() const { return m_nPendingSector; }

    // The rule before anything replaces the buffer: a modified sector is written back only
    // when `confirm` says yes (the window asks its two questions there), and it is always
    // the sector shown, Sector(), whatever is asked for next. The write runs on the worker
    // before any read asked for after it, journalled (WriteSector); writeDone follows, and
    // `record` runs on the worker after a write that reached the sector.
    enum class SaveDecision { NotModified, Declined, Writing };
    SaveDecision SaveIfModified(bool modified, const std::function<bool()>& confirm,
                                SectorWriteRecorder record = {});
    bool IsWritePending() const { return m_nWritesPending > 0; }

    // Restores the sector `record` wrote, as `--undo` does (UndoRequest): only on the drive it
    // was written to and while the sector holds what it wrote. Runs like a confirmed write;
    // writeDone follows (stage WrongDrive, SectorChanged ... when refused, ReadFailed with
    // error ENODATA when the journal holds no old bytes for it).
    void RequestUndo(const CJournalRecord& record, SectorWriteRecorder recordWrite = {});

signals:
    // The outcome of OpenAuthorised or OpenOnWorker; IsOpen() and IsReadOnly() tell it too.
    void opened(const CSessionOpen& result);
    // Buffer() holds sector `outcome.sector` now: its bytes, or "?" when the read failed.
    void readDone(const CSectorOutcome& outcome);
    void writeDone(const CSectorOutcome& outcome);

private:
    void StartWorker();
    void OpenLater(const CDriveSource& source, AccessFallback fallback);
    void TakeHandle(std::shared_ptr<CSectorSource> handle, const CDriveSource& source, const CSessionOpen& result);
    void OnReadDone(const CSectorOutcome& outcome, const std::vector<std::uint8_t>& bytes);
    void OnWriteDone(const CSectorOutcome& outcome);
    void PostWrite(std::optional<CSectorWriteRequest> request, std::uint64_t sector, SectorWriteRecorder record);

    const std::uint32_t m_nSectorSize;
    std::vector<std::uint8_t> m_buffer;
    std::uint64_t m_nSector = 0;
    std::uint64_t m_nPendingSector = 0;
    bool m_bOpen = false;
    bool m_bReadOnly = false;
    bool m_bOpening = false;
    bool m_bReadPending = false;
    int m_nWritesPending = 0;
    // Shared with the jobs, which may outlive the session.
    std::shared_ptr<CSectorSource> m_pSource;
    CDriveSource m_source;  // what m_pSource reads, for the log and the writes
    AccessFallback m_writeFallback = AccessFallback::None;
    std::string m_strDriveName;
    std::string m_strJournalFolder;
    std::unique_ptr<CWorker> m_pWorker;
    std::unique_ptr<CWorkerDelivery> m_pDelivery;
};

// A failed read or write of `source` as the log tells it: "cannot read /dev/sdb at byte
// 6144, 512 bytes: Input/output error (errno 5) (sector 12)".
QString DescribeOutcome(const CDriveSource& source, const CSectorOutcome& outcome, bool write,
                        std::uint32_t sectorSize);
