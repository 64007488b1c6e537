// The refresh action (selector 2200, F5): every drive examines its drive again, so that drives
// that appeared or went away since the last look get their selectors enabled or disabled.
#pragma once

#include "base/GenericClass.h"

class CGenericDisk;

class CRefreshDisk : public CGenericClass
{
public:
    // `disks` is the main window's array of `count` drives (physical, then lettered), lent for
    // the action's whole life; null entries are skipped. The last argument is not used.
    CRefreshDisk(QWidget* parent, CGenericDisk* const* disks, int count, int unused);

    // Refreshes every drive, then every drive again, with the selector disabled meanwhile.
    int Execute() override;
    CExtString& GetHelpText(CExtString& text) override;

    CGenericDisk* const* m_pDisks = nullptr;
    int m_nDisks = 0;
};
