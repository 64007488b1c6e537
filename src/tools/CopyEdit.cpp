/*
 * Runs the copy by calling the hex dump, with the selector disabled before that call and enabled
 * again after it.
 */
#include "tools/CopyEdit.h"

#include "view/HexEdit.h"

namespace {

constexpr unsigned kHelpText = 1101;

}  // namespace

CCopyEdit::CCopyEdit(QWidget* owner, CHexEdit* hexEdit) : CGenericClass(owner), m_pHexEdit(hexEdit) {}

int CCopyEdit::Execute()
{
    EnableSelector(false);
    m_pHexEdit->CopyToClipboard();
    EnableSelector(true);
    return 0;
}

CExtString& CCopyEdit::GetHelpText(CExtString& text)
{
    return text.Load(kHelpText);
}
