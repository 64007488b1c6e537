// Writing the sector shown back, recording it in the system log, and the write history.
#include "view/ViewDisk.h"

#include "base/EventLog.h"
#include "base/MessageBox.h"
#include "disk/GenericDisk.h"
#include "platform/DriveIdentity.h"
#include "view/HexEdit.h"
#include "view/ViewDiskDetail.h"
#include "view/WriteHistory.h"

#include <QPointer>

#include <span>

using namespace ViewDiskDetail;

SectorWriteRecorder CViewDisk::SystemLogRecorder() const
{
    // The record is made by the worker once the write is done, also when the window has gone.
    return [socket = m_strLogSocket, application = QCoreApplication::applicationName(),
            drive = m_pDisk->GetShortName()](const CSectorOutcome& written, std::span<const std::uint8_t> before,
                                             std::span<const std::uint8_t> after) {
        CEventLog log(application, kAllEventTypes, socket);
        return log.ReportSectorWrite(drive, written.source, written.sector, before, after);
    };
}

void CViewDisk::SaveIfModified()
{
    if (!m_pHexEdit || !m_pSession)
        return;
    const auto confirm = [this] {
        return CMessageBox::AskYesNo(this, kAskSave) && CMessageBox::AskYesNo(this, kAskReallySave);
    };
    const bool modified = m_pHexEdit->m_bModified;
    // Whatever the answers, the buffer is replaced next: the changes are not offered twice.
    m_pHexEdit->m_bModified = false;
    m_pSession->SaveIfModified(modified, confirm, SystemLogRecorder());
}

void CViewDisk::ShowWriteHistory()
{
    if (m_bBusy || m_bClosing || !IsOpen())
        return;
    const QPointer<CViewDisk> alive(this);
    const std::optional<std::string> identity = DriveIdentity::Of(m_pDisk->GetSource());
    const CUndoJournal journal(m_pSession->JournalFolder());
    std::vector<CJournalRecord> records;
    if (identity)
        records = journal.RecordsOf(*identity);
    m_bBusy = true;
    const std::optional<CJournalRecord> chosen = CWriteHistory::Choose(this, records, !m_bReadOnly);
    if (!alive)
        return;
    const bool confirmed =
        chosen && CMessageBox::AskYesNo(this, kAskSave) && alive && CMessageBox::AskYesNo(this, kAskReallySave);
    if (!alive)
        return;
    m_bBusy = false;
    if (confirmed) {
        // The sector shown may be the one restored: it is read again once the undo is done.
        m_bRereadAfterUndo = true;
        m_pSession->RequestUndo(*chosen, SystemLogRecorder());
    }
    TakeDeferredRead();
}

void CViewDisk::OnWriteDone(const CSectorOutcome& outcome)
{
    unsigned message = 0;
    switch (outcome.stage) {
    case WriteStage::Written: message = outcome.ok ? 0 : kCannotWrite; break;
    case WriteStage::ReadBackDiffers: message = kReadBackDiffers; break;
    case WriteStage::JournalFailed: message = kJournalFailed; break;
    case WriteStage::SectorChanged: message = kSectorChanged; break;
    case WriteStage::WrongDrive: message = kWrongDrive; break;
    case WriteStage::ReadFailed: message = outcome.error == ENODATA ? kNoOldBytes : kCannotRead; break;
    default: message = kCannotWrite; break;
    }
    if (message && !Tell(message))
        return;
    if (outcome.logRefused && !m_bToldLogRefused) {
        m_bToldLogRefused = true;
        if (!Tell(kLogRefused))
            return;
    }
    if (m_bCloseAfterWrite && !m_pSession->IsWritePending()) {
        FinishClose();
        return;
    }
    if (m_bRereadAfterUndo && !m_pSession->IsWritePending()) {
        m_bRereadAfterUndo = false;
        if (!m_pHexEdit->m_bModified)
            ReadSector(0, 0);
    }
}
