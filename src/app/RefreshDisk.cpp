#include "app/RefreshDisk.h"

#include "disk/GenericDisk.h"

namespace {

constexpr unsigned kHelpText = 2201;
// Each drive is refreshed once before any is refreshed the second time.
constexpr int kPasses = 2;

}  // namespace

CRefreshDisk::CRefreshDisk(QWidget* parent, CGenericDisk* const* disks, int count, int)
    : CGenericClass(parent), m_pDisks(disks), m_nDisks(count)
{
}

int CRefreshDisk::Execute()
{
    EnableSelector(false);
    for (int pass = 0; pass < kPasses; ++pass)
        for (int i = 0; m_pDisks && i < m_nDisks; ++i)
            if (m_pDisks[i])
                m_pDisks[i]->Refresh();
    EnableSelector(true);
    return 0;
}

CExtString& CRefreshDisk::GetHelpText(CExtString& text)
{
    return text.Load(kHelpText);
}
