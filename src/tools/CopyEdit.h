// The copy action of the sector view window: puts the dump of the current sector on the
// clipboard as text.
#pragma once

#include "base/GenericClass.h"

class CHexEdit;

class CCopyEdit : public CGenericClass
{
public:
    // `hexEdit` is the dump of the window `owner`; borrowed, it outlives the action.
    CCopyEdit(QWidget* owner, CHexEdit* hexEdit);

    // Copies the dump; the selector is disabled meanwhile. Returns 0.
    int Execute() override;
    CExtString& GetHelpText(CExtString& text) override;

    CHexEdit* const m_pHexEdit;
};
