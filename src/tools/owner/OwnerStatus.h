// The sector view's line about what the sector shown belongs to, below the dump: the owner
// from the drive's owner index (built in the background when the window opens), the file's
// name a link to its first sector. F3 opens the file browser of the drive.
#pragma once

#include "base/GenericClass.h"
#include "tools/owner/FileBrowser.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <memory>

class COwnerIndexJob;

class CViewDisk;

class COwnerStatusLine : public CGenericClass
{
public:
    static constexpr int kCompanionId = 6500;
    static constexpr int kStatusControl = 6501;  // the line's control id

    explicit COwnerStatusLine(CViewDisk& view);
    ~COwnerStatusLine() override;

    // Opens (or brings forward) the file browser.
    CFileBrowser* OpenBrowser();
    QLabel* Line() const { return m_pLine; }

private:
    void Update();
    void GoTo(std::uint64_t sector);

    CViewDisk& m_view;
    std::shared_ptr<COwnerIndexJob> m_job;
    QPointer<QLabel> m_pLine;
    QPointer<CFileBrowser> m_pBrowser;
    QTimer m_poll;  // while the index is built
    QMetaObject::Connection m_sectorShown;
};

// Registers the line with the sector view (ViewTools::RegisterCompanion).
void RegisterOwnerStatus();
