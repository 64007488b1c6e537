/*
 * Registers a factory for each tool of the sector view window under its selector. Given a view, a
 * factory builds the tool, creates its selector and returns the tool as a CGenericClass owned by
 * the caller. Two further tools register through functions of their own.
 */
#include "tools/ViewToolSet.h"

#include "tools/CopyEdit.h"
#include "tools/find/FindEngine.h"
#include "tools/ntfs/InfoNtfs.h"
#include "tools/print/PrintEdt.h"
#include "tools/save/SaveFile.h"
#include "tools/structure/SectorPane.h"
#include "tools/owner/OwnerStatus.h"
#include "view/ViewDisk.h"
#include "view/ViewTools.h"

void RegisterViewTools()
{
    ViewTools::Register(CViewDisk::kSaveSelector, [](CViewDisk& view) -> std::unique_ptr<CGenericClass> {
        // CSaveFile keeps this pointer and copies from it at each save, so the view must hold its
        // sector bytes at one address.
        auto action = std::make_unique<CSaveFile>(&view, view.ShownBytes().data(), view.SectorSize());
        action->CreateSelector(QStringLiteral("SaveFil"), CViewDisk::kSaveSelector);
        // Names the sector already on view, for which no further signal need come.
        action->SetFileName(view.GetFileStem());
        // The window deletes its tools before it stops sending signals.
        CSaveFile* save = action.get();
        QObject::connect(&view, &CViewDisk::sectorShown, &view, [save, &view] { save->SetFileName(view.GetFileStem()); });
        return action;
    });
    ViewTools::Register(CViewDisk::kPrintSelector, [](CViewDisk& view) -> std::unique_ptr<CGenericClass> {
        auto action = std::make_unique<CPrintEdt>(&view, QStringLiteral("print"), view.Dump());
        action->CreateSelector(QStringLiteral("GenePrt"), CViewDisk::kPrintSelector);
        return action;
    });
    ViewTools::Register(CViewDisk::kCopySelector, [](CViewDisk& view) -> std::unique_ptr<CGenericClass> {
        auto action = std::make_unique<CCopyEdit>(&view, view.Dump());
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
        // The constructor has already loaded the current sector's record, so the new selector can
        // be set at once, without waiting for the next sectorShown.
        action->EnableSelector();
        return action;
    });
    RegisterOwnerStatus();
    RegisterSectorPane();
}
