#include "app/RefreshDisk.h"

#include "disk/DiskExaminer.h"
#include "disk/DiskSet.h"
#include "disk/LogicalDisk.h"
#include "disk/PhysicalDisk.h"

namespace {

constexpr unsigned kHelpText = 2201;

}  // namespace

CRefreshDisk::CRefreshDisk(QWidget* parent, CGenericDisk* const* disks, int count, int)
    : CGenericClass(parent), m_pDisks(disks), m_nDisks(count), m_pExaminer(std::make_unique<CDiskExaminer>())
{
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
                         if (auto* disk = dynamic_cast<CLogicalDisk*>(diskAt(CDriveMap::kPhysicalPositions + found.index)))
                             disk->Apply(found);
                         CDiskEvents::Instance().NotifyChanged();
                     });
    QObject::connect(m_pExaminer.get(), &CDiskExaminer::notAnswering, m_pExaminer.get(), [diskAt](int position) {
        if (CGenericDisk* disk = diskAt(position))
            disk->MarkNotAnswering();
        CDiskEvents::Instance().NotifyChanged();
    });
    QObject::connect(m_pExaminer.get(), &CDiskExaminer::unplacedFound, m_pExaminer.get(),
                     [this](const std::vector<std::string>& paths) {
                         if (m_bUnplacedReported)
                             return;
                         m_bUnplacedReported = true;
                         if (!paths.empty() && m_unplacedHandler)
                             m_unplacedHandler(paths);
                     });
}

CRefreshDisk::~CRefreshDisk() = default;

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

CExtString& CRefreshDisk::GetHelpText(CExtString& text)
{
    return text.Load(kHelpText);
}

void CRefreshDisk::SetUnplacedHandler(std::function<void(const std::vector<std::string>&)> handler)
{
    m_unplacedHandler = std::move(handler);
}
