/*
 * Examines the main window's drives in the background and hands each answer to the drive object at
 * its position in the lent table. The constructor connects the examiner's signals to the drives,
 * and Execute marks the drives and starts the examiner. AttachAndExecute first attaches paths on a
 * worker thread, then returns through the delivery to record them and run Execute. Those recorded
 * paths decide what a later unplacedFound signal reports.
 */
#include "app/RefreshDisk.h"

#include "base/Worker.h"
#include "base/WorkerDelivery.h"
#include "disk/DiskExaminer.h"
#include "disk/DiskSet.h"
#include "disk/LogicalDisk.h"
#include "disk/PhysicalDisk.h"

#include <algorithm>

namespace {

constexpr unsigned kHelpText = 2201;

}  // namespace

CRefreshDisk::CRefreshDisk(QWidget* parent, CGenericDisk* const* disks, int count, int)
    : CGenericClass(parent), m_pDisks(disks), m_nDisks(count), m_pExaminer(std::make_unique<CDiskExaminer>())
{
    // Gives null for a missing table, a position outside it or an empty entry, so the slots below
    // test the result before using it.
    const auto diskAt = [this](int position) -> CGenericDisk* {
        return m_pDisks && position >= 0 && position < m_nDisks ? m_pDisks[position] : nullptr;
    };
    QObject::connect(m_pExaminer.get(), &CDiskExaminer::physicalExamined, m_pExaminer.get(),
                     [diskAt](const CPhysicalExamination& found) {
                         if (auto* disk = dynamic_cast<CPhysicalDisk*>(diskAt(found.index)))
                             disk->Apply(found);
                         CDiskEvents::Instance().NotifyChanged();
                     });
    QObject::connect(m_pExaminer.get(), &CDiskExaminer::logicalExamined, m_pExaminer.get(),
                     [diskAt](const CLogicalExamination& found) {
                         // Logical answers count from zero, but their drives follow the physical
                         // ones in the table: after ten physical positions, index 2 is entry 12.
                         if (auto* disk = dynamic_cast<CLogicalDisk*>(diskAt(CDriveMap::kPhysicalPositions + found.index)))
                             disk->Apply(found);
                         CDiskEvents::Instance().NotifyChanged();
                     });
    // This signal carries a table position already, so no offset is added for a logical drive.
    QObject::connect(m_pExaminer.get(), &CDiskExaminer::notAnswering, m_pExaminer.get(), [diskAt](int position) {
        if (CGenericDisk* disk = diskAt(position))
            disk->MarkNotAnswering();
        CDiskEvents::Instance().NotifyChanged();
    });
    QObject::connect(m_pExaminer.get(), &CDiskExaminer::unplacedFound, m_pExaminer.get(),
                     [this](const std::vector<std::string>& paths) {
                         std::vector<std::string> report;
                         // The first report passes on every unplaced path, later ones only those
                         // attached since. If a was reported at first and c is attached later, a
                         // signal with a and c reports c alone.
                         if (!m_bUnplacedReported) {
                             report = paths;
                         } else {
                             for (const std::string& path : paths)
                                 if (std::find(m_newlyAttached.begin(), m_newlyAttached.end(), path) != m_newlyAttached.end())
                                     report.push_back(path);
                         }
                         m_bUnplacedReported = true;
                         m_newlyAttached.clear();
                         if (!report.empty() && m_unplacedHandler)
                             m_unplacedHandler(report);
                     });
}

CRefreshDisk::~CRefreshDisk()
{
    // The queued work reaches the examiner and m_newlyAttached through `this`, so both go while
    // the other members still exist.
    m_pAttachDelivery.reset();
    m_pAttachWorker.reset();
}

int CRefreshDisk::Execute()
{
    // The selector stays enabled: pressing it (or F5) during an examination starts it again.
    for (int n = 0; n < m_nDisks; ++n)
        if (m_pDisks && m_pDisks[n])
            m_pDisks[n]->m_bExamining = true;
    m_pExaminer->Start(m_pReader);
    CDiskEvents::Instance().NotifyChanged();
    return 0;
}

void CRefreshDisk::AttachAndExecute(std::vector<std::string> paths,
                                    std::function<void(const std::vector<std::string>&)> refused)
{
    // Made at the first attach and kept for later ones; the delivery is bound to the examiner.
    if (!m_pAttachWorker) {
        m_pAttachWorker = std::make_unique<CWorker>(1);
        m_pAttachDelivery = std::make_unique<CWorkerDelivery>(m_pExaminer.get());
    }
    m_pAttachWorker->Post([sender = m_pAttachDelivery->Sender(), paths = std::move(paths), refused = std::move(refused),
                           this](const CStopToken& token) {
        std::vector<std::string> failures = CDriveMap::Attach(paths);
        sender.Post(token, [this, paths, refused, failures = std::move(failures)] {
            // Recorded before Execute, so that the report of the examination it starts finds these
            // paths. Refused paths are recorded too, but matter only if the examiner lists them as
            // unplaced.
            m_newlyAttached.insert(m_newlyAttached.end(), paths.begin(), paths.end());
            Execute();
            if (refused)
                refused(failures);
        });
    });
}

CExtString& CRefreshDisk::GetHelpText(CExtString& text)
{
    return text.Load(kHelpText);
}

void CRefreshDisk::SetUnplacedHandler(std::function<void(const std::vector<std::string>&)> handler)
{
    m_unplacedHandler = std::move(handler);
}
