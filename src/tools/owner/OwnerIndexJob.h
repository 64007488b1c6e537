// The owner index of one drive, built in the background the first time a window asks for it
// and shared by every window of that drive while one holds it.
#pragma once

#include "base/Worker.h"
#include "platform/DriveSource.h"
#include "tools/owner/OwnerIndex.h"

#include <memory>

class COwnerIndexJob
{
public:
    // User-interface thread: the job of `source`, the one already running or done for it while
    // some window holds it, else a new one that starts at once on a worker of its own (its own
    // read-only handle, opened there; udisks2 is asked where open(2) refuses).
    static std::shared_ptr<COwnerIndexJob> For(const CDriveSource& source);

    // The last holder gone: the walk is told to stop and is not waited for beyond the worker's
    // short join (a read stuck on the device is left to its thread, which holds only the index).
    ~COwnerIndexJob();
    COwnerIndexJob(const COwnerIndexJob&) = delete;
    COwnerIndexJob& operator=(const COwnerIndexJob&) = delete;

    // Read as its header says: the tree while building, the lookups once Ready.
    const COwnerIndex& Index() const { return *m_index; }
    const CDriveSource& Source() const { return m_source; }

    explicit COwnerIndexJob(const CDriveSource& source);

private:
    CDriveSource m_source;
    std::shared_ptr<COwnerIndex> m_index;
    CWorker m_worker;
};
