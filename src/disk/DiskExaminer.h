// Examination of the 36 positions off the user-interface thread, on a pool of a few worker
// threads (CWorker). Start takes a snapshot of the drive map on the pool (it reads no device)
// and then examines each device (DriveExamination::DeviceGroups) as one job, its positions in
// turn, so that one slow or stuck device holds up only its own drives; each answer reaches the
// owner's thread as a signal, in the order the drives answer. A position whose drive is known
// and that has not answered when the time-out expires is reported as not answering (its
// answer, if it ever comes, is still delivered). Start while an examination runs begins a new
// one: the answers of the earlier one are dropped.
//
// Threads are never killed. When Start finds jobs of an earlier examination still running (a
// read of a device that does not answer), it hands that pool over to end on its own and takes
// a new one, so that a stuck read holds up neither a new examination nor the examiner's
// destruction (which waits at most kJoinWait for the pool's threads); the threads left behind
// keep only the snapshot they read, and their answers reach no one.
#pragma once

#include "disk/DriveExamination.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>

class CWorker;
class CWorkerDelivery;
class CStopToken;

class CDiskExaminer : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{4000};
    // Threads of the pool: devices examined at once.
    static constexpr int kThreads = 4;
    // How long the destruction of a pool waits for its threads.
    static constexpr std::chrono::milliseconds kJoinWait{100};

    explicit CDiskExaminer(QObject* parent = nullptr);
    ~CDiskExaminer() override;

    // Starts an examination of every position; `reader` (null: the devices) makes the reads.
    void Start(std::shared_ptr<CDriveReader> reader = nullptr);
    // Whether an examination has positions that have not answered yet.
    bool IsRunning() const { return m_nPending > 0 || !m_bSnapshotTaken; }
    void SetTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

signals:
    // The attached paths that got no position, once per examination, before any drive.
    void unplacedFound(const std::vector<std::string>& paths);
    void physicalExamined(const CPhysicalExamination& found);
    void logicalExamined(const CLogicalExamination& found);
    // Position 0..9 physical, 10..35 the letters A to Z.
    void notAnswering(int position);
    // Every position answered (or was reported not answering).
    void finished();

private:
    void OnSnapshot(unsigned generation, const std::shared_ptr<const CDriveSnapshot>& snapshot);
    void OnAnswer(unsigned generation, int position);
    void OnTimeout(unsigned generation);

    std::unique_ptr<CWorker> m_pWorker;
    std::unique_ptr<CWorkerDelivery> m_pDelivery;
    unsigned m_nGeneration = 0;
    int m_nPending = 0;
    bool m_bSnapshotTaken = true;
    std::vector<bool> m_answered;
    std::vector<bool> m_known;
    std::chrono::milliseconds m_timeout = kDefaultTimeout;
    QTimer m_timer;
};
