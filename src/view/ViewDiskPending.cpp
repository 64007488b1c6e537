// A read or write that takes long: the offset display marks it, then a note beside the dump.
#include "view/ViewDisk.h"

#include "base/TemplateDialog.h"
#include "view/ViewDiskDetail.h"

#include <QLabel>

using namespace ViewDiskDetail;

void CViewDisk::ShowPending()
{
    // The request may have completed before this runs; a mark set then would have no EndPending
    // left to follow it.
    if (!m_pOffsetText || !IsPending())
        return;
    m_bPendingShown = true;
    m_pOffsetText->setText(QStringLiteral("..."));
}

void CViewDisk::ShowStillPending()
{
    auto* label = CTemplateDialog::Control<QLabel>(this, kRecordName);
    if (!label || !IsPending())
        return;
    m_strRecordName = label->text();
    // A pending read names the sector asked for, a write the one shown: reading 63 while 0 is
    // displayed names 63.
    const std::uint64_t sector = m_pSession->IsReadPending() ? m_pSession->PendingSector() : m_nSector;
    label->setText(CExtString(kStillReading).arg(sector));
    label->setProperty("pendingNote", true);
}

void CViewDisk::EndPending()
{
    m_pendingTimer.stop();
    m_stillPendingTimer.stop();
    m_bPendingShown = false;
    // The saved text goes back only when the note replaced it; otherwise an old record name would
    // overwrite the current one.
    if (auto* label = CTemplateDialog::Control<QLabel>(this, kRecordName);
        label && label->property("pendingNote").toBool()) {
        label->setText(m_strRecordName);
        label->setProperty("pendingNote", false);
    }
}
