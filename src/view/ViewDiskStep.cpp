// Moving the position: steps of the three fields, and going to a sector.
#include "view/ViewDisk.h"

#include "view/NumEdit.h"
#include "view/ViewDiskDetail.h"

using namespace ViewDiskDetail;

void CViewDisk::StepSector(int direction, int amount)
{
    if (!IsOpen())
        return;
    // The fields commit as they move; only the position they reach together is read.
    m_bStepping = true;
    CNumEdit* const chain[] = {m_pSectorEdit, m_pHeadEdit, m_pTrackEdit};
    if (amount != 0) {
        // Each field carries into the next one only when it ran around.
        const std::int64_t step = direction > 0 ? amount : -std::int64_t{amount};
        for (CNumEdit* field : chain)
            if (!field->Step(step, true, true))
                break;
    } else {
        for (CNumEdit* field : chain) {
            if (direction > 0)
                field->GoLast();
            else
                field->GoFirst();
        }
    }
    m_bStepping = false;
    ReadSector(0, 0);
}

void CViewDisk::GoToSector(std::uint64_t sector)
{
    if (!IsOpen())
        return;
    const CSectorAddress address = CSectorPosition(Geometry()).Address(sector);
    m_pTrackEdit->Step(static_cast<std::int64_t>(address.track), false, false);
    m_pHeadEdit->Step(static_cast<std::int64_t>(address.head), false, false);
    m_pSectorEdit->Step(static_cast<std::int64_t>(address.sector), false, false);
}

void CViewDisk::ShowSector(std::uint64_t sector, int caretOffset, int selectionLength)
{
    if (!IsOpen() || IsSearching())
        return;
    GoToSector(sector);
    ReadSector(caretOffset, selectionLength);
}
