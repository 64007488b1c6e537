// A search in the window: its hits shown and flashed with a sound, its Next and Stop buttons.
#include "view/ViewDisk.h"

#include "base/StatusRow.h"
#include "view/HexEdit.h"
#include "view/LazySound.h"
#include "view/NumEdit.h"
#include "view/ViewDiskDetail.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>

using namespace ViewDiskDetail;

// Puts the window into its searching state: the caret returns to byte 0, Stop becomes available,
// and OnFindEnded undoes the rest.
void CViewDisk::OnFindStarted()
{
    m_pHexEdit->SetSelection(0, 0, true);
    if (m_pStopButton)
        m_pStopButton->setEnabled(true);
    // Disabled fields are what IsSearching reports, so ShowSector does nothing while the search
    // moves the position itself.
    m_pSectorEdit->setEnabled(false);
    m_pHeadEdit->setEnabled(false);
    m_pTrackEdit->setEnabled(false);
}

void CViewDisk::ShowFindHit(const CShownHit& hit)
{
    if (m_bClosing || !IsOpen())
        return;
    if (isMinimized()) {
        PlayHitSound();
        // Later hits replay the sound but share one timer. startTimer returns 0 on failure, which
        // leaves the flag false, so the next hit tries again.
        if (!m_bTimerOn) {
            m_nTimerId = startTimer(kFlashTimerPeriodMs);
            m_bTimerOn = m_nTimerId != 0;
        }
    }
    GoToSector(hit.sector);
    m_pHexEdit->setFocus(Qt::OtherFocusReason);
    // ReadSector may ask about a changed sector, and the window can be deleted while that question
    // is open; no member may be touched then.
    const QPointer<CViewDisk> alive(this);
    ReadSector(static_cast<int>(hit.offset), static_cast<int>(hit.lengthBytes));
    if (!alive)
        return;
    if (m_pNextButton) {
        m_pNextButton->setEnabled(true);
        m_pNextButton->setFocus(Qt::OtherFocusReason);
    }
}

void CViewDisk::OnFindEnded()
{
    if (m_pProgress)
        m_pProgress->SetPos(0);
    if (m_pNextButton)
        m_pNextButton->setEnabled(false);
    if (m_pStopButton)
        m_pStopButton->setEnabled(false);
    EnableFields();
}

void CViewDisk::EnableFields()
{
    // A field with nothing to choose stays disabled after the search too, such as the head field
    // when the geometry has 0 heads.
    m_pSectorEdit->setEnabled(m_pSectorEdit->Count() != 0);
    m_pHeadEdit->setEnabled(m_geometry.heads != 0);
    m_pTrackEdit->setEnabled(m_geometry.cylinders != 0);
}

void CViewDisk::OnFindProgress(LPARAM percent)
{
    if (m_pProgress)
        m_pProgress->SetPos(static_cast<unsigned>(percent));
}

void CViewDisk::OnNext()
{
    StopFlashing();
    // Disabled before the signal goes out, so that a hit shown while it is handled can enable the
    // button again through ShowFindHit.
    if (m_pNextButton)
        m_pNextButton->setEnabled(false);
    emit nextRequested();
}

void CViewDisk::OnStop()
{
    StopFlashing();
    OnFindEnded();
    emit stopRequested();
}

void CViewDisk::OnTimer()
{
    if (isMinimized())
        QApplication::alert(this);
}

void CViewDisk::StopFlashing()
{
    if (!m_bTimerOn)
        return;
    killTimer(m_nTimerId);
    m_bTimerOn = false;
}

void CViewDisk::PlayHitSound()
{
    if (!m_pHitSound)
        m_pHitSound = new CLazySound(QStringLiteral(":/sounds/VIEWDISK.wav"), this);
    m_pHitSound->Play();
}
