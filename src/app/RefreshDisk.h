// The refresh action (selector 2200, F5): every drive examines its drive again, so that drives
// that appeared or went away since the last look get their selectors enabled or disabled. The
// examination runs in the background (CDiskExaminer): the window stays responsive, each
// selector is set as its drive answers, and running the action again while an examination
// runs starts it afresh.
#pragma once

#include "base/GenericClass.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CDiskExaminer;
class CDriveReader;
class CGenericDisk;
class CWorker;
class CWorkerDelivery;

class CRefreshDisk : public CGenericClass
{
public:
    // `disks` is the main window's array of `count` drives (ten physical, then the 26
    // letters), lent for the action's whole life; null entries are skipped. The last argument
    // is not used.
    CRefreshDisk(QWidget* parent, CGenericDisk* const* disks, int count, int unused);
    ~CRefreshDisk() override;

    // Starts an examination of every drive and returns at once.
    int Execute() override;
    // Attaches `paths` as the command line does (CDriveMap::Attach), off the user-interface
    // thread since attaching opens each path and reads an image's partition table; then
    // `refused` gets, on this thread, one "path: reason" for each path that could not be
    // attached, and the drives are examined again as Execute does. The dropped paths that
    // then get no position go to the unplaced handler.
    void AttachAndExecute(std::vector<std::string> paths,
                          std::function<void(const std::vector<std::string>&)> refused);
    CExtString& GetHelpText(CExtString& text) override;

    // The examiner behind the action: its signals say when drives answer and when all have.
    CDiskExaminer& Examiner() { return *m_pExaminer; }
    // Called at the first examination with the attached paths that got no position, and
    // after AttachAndExecute with those of its paths that got none.
    void SetUnplacedHandler(std::function<void(const std::vector<std::string>&)> handler);
    // The reads of the following examinations (null: the devices themselves).
    void SetReader(std::shared_ptr<CDriveReader> reader) { m_pReader = std::move(reader); }

    CGenericDisk* const* m_pDisks = nullptr;
    int m_nDisks = 0;

private:
    std::unique_ptr<CDiskExaminer> m_pExaminer;
    std::shared_ptr<CDriveReader> m_pReader;
    std::function<void(const std::vector<std::string>&)> m_unplacedHandler;
    bool m_bUnplacedReported = false;
    // Attached since the last examination that reported: the next one tells which got no place.
    std::vector<std::string> m_newlyAttached;
    // One thread: the attaches run in the order asked. The delivery closes before it goes.
    std::unique_ptr<CWorker> m_pAttachWorker;
    std::unique_ptr<CWorkerDelivery> m_pAttachDelivery;
};
