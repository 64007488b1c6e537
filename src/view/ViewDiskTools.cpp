// The tools the sector view carries: one action per tool selector, and the companions.
#include "view/ViewDisk.h"

#include "base/GenericClass.h"
#include "view/ViewDiskDetail.h"
#include "view/ViewTools.h"

using namespace ViewDiskDetail;

namespace {

// The selector of a tool whose action this window does not carry: it shows the tool's
// bitmaps and help text, and stays disabled.
class CUnboundTool : public CGenericClass
{
public:
    CUnboundTool(QWidget* owner, unsigned helpTextId) : CGenericClass(owner), m_nHelpTextId(helpTextId) {}

    CExtString& GetHelpText(CExtString& text) override { return text.Load(m_nHelpTextId); }

private:
    const unsigned m_nHelpTextId;
};

}  // namespace

void CViewDisk::CreateToolActions()
{
    struct ToolSelector
    {
        int controlId;
        const char* bitmapBase;
        unsigned helpTextId;
    };
    static constexpr ToolSelector kTools[] = {
        {kSaveSelector, "SaveFil", kSaveHelp},   {kCopySelector, "CopyEdit", kCopyHelp},
        {kPrintSelector, "GenePrt", kPrintHelp}, {kFindSelector, "FindEdit", kFindHelp},
        {kInfoSelector, "InfoNtfs", kInfoHelp},
    };
    for (const ToolSelector& tool : kTools) {
        std::unique_ptr<CGenericClass> action;
        if (const ViewToolFactory* factory = ViewTools::Find(tool.controlId))
            action = (*factory)(*this);
        if (!action) {
            action = std::make_unique<CUnboundTool>(this, tool.helpTextId);
            action->CreateSelector(QString::fromLatin1(tool.bitmapBase), tool.controlId);
            action->EnableSelector(false);
        }
        m_toolActions.emplace_back(tool.controlId, std::move(action));
    }
    for (const auto& [id, factory] : ViewTools::Companions())
        if (std::unique_ptr<CGenericClass> companion = factory(*this))
            m_toolActions.emplace_back(id, std::move(companion));
}

CGenericClass* CViewDisk::ToolAction(int controlId) const
{
    for (const auto& [id, action] : m_toolActions)
        if (id == controlId && !dynamic_cast<const CUnboundTool*>(action.get()))
            return action.get();
    return nullptr;
}
