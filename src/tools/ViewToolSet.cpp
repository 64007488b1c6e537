#include "tools/ViewToolSet.h"

#include "tools/CopyEdit.h"
#include "tools/FindEngine.h"
#include "tools/InfoNtfs.h"
#include "view/ViewDisk.h"
#include "view/ViewTools.h"

void RegisterViewTools()
{
    ViewTools::Register(CViewDisk::kCopySelector, [](CViewDisk& view) -> std::unique_ptr<CGenericClass> {
        auto action = std::make_unique<CCopyEdit>(&view, view.m_pHexEdit);
        action->CreateSelector(QStringLiteral("CopyEdit"), CViewDisk::kCopySelector);
        return action;
    });
    ViewTools::Register(CViewDisk::kFindSelector, [](CViewDisk& view) -> std::unique_ptr<CGenericClass> {
        auto action = std::make_unique<CFindEngine>(view);
        action->CreateSelector(QStringLiteral("FindEdit"), CViewDisk::kFindSelector);
        return action;
    });
    ViewTools::Register(CViewDisk::kInfoSelector, [](CViewDisk& view) -> std::unique_ptr<CGenericClass> {
        auto action = std::make_unique<CNtfsRecord>(view);
        action->CreateSelector(QStringLiteral("InfoNtfs"), CViewDisk::kInfoSelector);
        action->EnableSelector();
        return action;
    });
}
