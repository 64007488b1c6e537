// Examination of the 36 positions off the user-interface thread. Start takes a snapshot of the
// drive map and examines each device (DriveExamination::DeviceGroups) in a thread of its own,
// its positions in turn, so that one slow or stuck device holds up only its own drives; each
// answer reaches the owner's thread as a signal, in the order the drives answer. A position
// whose drive is known and that has not answered when the time-out expires is reported as not
// answering (its answer, if it ever comes, is still delivered). Start while an examination
// runs begins a new one: the answers of the earlier one are dropped.
//
// Threads are never killed: one stuck in a read keeps the snapshot it reads alive and ends
// when the read returns; nothing of it reaches the examiner once a newer examination started
// or the examiner is gone.
#pragma once

#include "disk/DriveExamination.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>

class CDiskExaminer : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{4000};

    explicit CDiskExaminer(QObject* parent = nullptr);
    ~CDiskExaminer() override;

    // Starts an examination of every position; `reader` (null: the devices) makes the reads.
    void Start(std::shared_ptr<CDriveReader> reader = nullptr);
    // Whether an examination has positions that have not answered yet.
    bool IsRunning() const { return m_nPending > 0 || !m_bSnapshotTaken; }
    // How many positions have neither answered nor been reported not answering.
    int Pending() const { return m_nPending; }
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
    struct CShared;

    void OnSnapshot(unsigned generation, const std::vector<bool>& known);
    void OnAnswer(unsigned generation, int position);
    void OnTimeout(unsigned generation);

    std::shared_ptr<CShared> m_shared;
    unsigned m_nGeneration = 0;
    int m_nPending = 0;
    bool m_bSnapshotTaken = true;
    std::vector<bool> m_answered;
    std::vector<bool> m_known;
    std::chrono::milliseconds m_timeout = kDefaultTimeout;
    QTimer m_timer;
};
