/*
 * Examines the drives of one snapshot and folds what was found into the data kept for a letter.
 * ExamineAll has DeviceGroups sort the positions into jobs, runs them on a small worker pool and
 * returns once the pool is idle. ExaminePosition sends each position to the physical or the
 * logical examination; these test that the device opens, put their queries to the snapshot and
 * leave the structure check to the end, for a present drive. Merge later copies a letter's record
 * over its earlier data, with unknown markers where a query gave nothing.
 */
#include "disk/DriveExamination.h"

#include "base/DeviceLog.h"
#include "base/Worker.h"
#include "disk/DiskLog.h"
#include "disk/DriveCheck.h"
#include "platform/SectorDevice.h"

#include <map>

Q_LOGGING_CATEGORY(lcDisk, "sectorix.disk", QtWarningMsg)

namespace DriveExamination {

namespace {

// Devices examined at once by ExamineAll.
constexpr int kExamineAllThreads = 4;

// The answer of a query, logged when it failed for a reason worth knowing.
template <typename T>
std::optional<T> Logged(const CQueryResult<T>& answer, const char* query, const QString& drive)
{
    // An empty answer with error number 0 passes without a log line; the caller gets an empty
    // optional in both cases.
    if (!answer && answer.Error().errorNumber != 0)
        qCInfo(lcDisk).noquote() << QStringLiteral("%1 %2 failed: %3 at byte %4: %5")
                                        .arg(drive, QLatin1String(query), QString::fromStdString(answer.Error().what))
                                        .arg(answer.Error().offset)
                                        .arg(DeviceErrorLogText(answer.Error().errorNumber));
    return answer.Value();
}

}  // namespace

// A position without a source returns with only its index filled in. One that fails to open also
// keeps its source and path, but returns before present is set.
CPhysicalExamination ExaminePhysical(const CDriveSnapshot& snapshot, int index)
{
    CPhysicalExamination found;
    found.index = index;
    const std::optional<CDriveSource> source = snapshot.PhysicalSource(index);
    if (!source)
        return found;
    found.source = *source;
    found.devicePath = QString::fromStdString(snapshot.PhysicalDisplayPath(index));
    // The opened device lives only as long as this if statement: it is a test, and the queries
    // below go through the snapshot.
    if (const COpenResult opened = CSectorDevice::Open(*source, DeviceAccess::Query); !opened) {
        qCInfo(lcDisk).noquote() << OpenFailureLogText(*source, opened.Error().errorNumber);
        return found;
    }
    found.present = true;
    found.geometry = Logged(snapshot.Geometry(index), "geometry", found.devicePath).value_or(CDiskGeometry{});
    found.performance = Logged(snapshot.PhysicalPerformance(index), "performance", found.devicePath);
    found.hardDisk = snapshot.HardDiskInfo(index);
    if (index >= CDriveMap::kFirstHardDisk)
        found.findings = DriveCheck::CheckPosition(snapshot, index);
    return found;
}

CLogicalExamination ExamineLogical(const CDriveSnapshot& snapshot, int index)
{
    CLogicalExamination found;
    found.index = index;
    const std::optional<CDriveSource> source = snapshot.LogicalSource(index);
    // A missing source is stored as a default one, so the code below tests the local optional
    // instead of this field.
    found.source = source.value_or(CDriveSource{});
    found.devicePath = QString::fromStdString(snapshot.LogicalDisplayPath(index));
    found.letterGiven = snapshot.LetterGiven(index);
    if (!found.letterGiven)
        return found;

    // Unlike a physical drive, a letter that fails to open is still asked for its type, volume and
    // free space.
    if (source) {
        const COpenResult opened = CSectorDevice::Open(*source, DeviceAccess::Read);
        found.opened = opened.has_value();
        if (!opened)
            qCInfo(lcDisk).noquote() << OpenFailureLogText(*source, opened.Error().errorNumber);
    }
    if (found.opened) {
        found.partition = Logged(snapshot.PartitionInfo(index), "partition", found.devicePath);
        found.performance = Logged(snapshot.LogicalPerformance(index), "performance", found.devicePath);
    }
    found.driveType = snapshot.DriveType(index).value_or(0);
    found.volume = Logged(snapshot.VolumeInfo(index), "volume", found.devicePath);
    found.freeSpace = Logged(snapshot.FreeSpace(index), "free space", found.devicePath);
    // Without an open device the three queries do not count: the drive stays absent.
    const bool answered = found.partition || found.volume || found.freeSpace;
    found.present = found.opened && answered;
    // CheckPosition counts letters after the physical positions: with ten of those, letter index 2
    // is position 12.
    if (found.present)
        found.findings = DriveCheck::CheckPosition(snapshot, CDriveMap::kPhysicalPositions + index);
    return found;
}

// Positions on the same device share a group and so run one after another in one job; a device
// that hangs then holds one worker, not several.
std::vector<std::vector<int>> DeviceGroups(const CDriveSnapshot& snapshot)
{
    std::vector<std::vector<int>> groups;
    std::map<std::string, std::size_t> groupOf;
    std::vector<int> withoutDrive;
    std::vector<int> probed;
    for (int position = 0; position < kPositions; ++position) {
        const bool physical = position < CDriveMap::kPhysicalPositions;
        const int index = physical ? position : position - CDriveMap::kPhysicalPositions;
        // An unsettled letter is set aside before its device is asked for, since that answer could
        // wait on other drives' probes.
        if (!physical && !snapshot.IsSettled(index)) {
            probed.push_back(position);
            continue;
        }
        const std::string device = physical ? snapshot.PhysicalDevice(index) : snapshot.LogicalDevice(index);
        if (device.empty()) {
            withoutDrive.push_back(position);
            continue;
        }
        // The first position on a device opens a group, later ones find it: if positions 2 and 12
        // are both on sda, 2 creates the group and 12 joins it, giving {2, 12}.
        const auto [found, added] = groupOf.try_emplace(device, groups.size());
        if (added)
            groups.emplace_back();
        groups[found->second].push_back(position);
    }
    // The image files the user named go first (their device is a path, a host drive's its
    // kernel name): they answer at once whatever the host's drives do.
    std::vector<std::string> deviceOf(groups.size());
    for (const auto& [device, index] : groupOf)
        deviceOf[index] = device;
    // Each pass keeps the order in which devices were first met. Calling front() is valid because
    // positions with an empty device name never reached a group.
    std::vector<std::vector<int>> ordered;
    for (const bool images : {true, false})
        for (std::size_t n = 0; n < groups.size(); ++n)
            if ((deviceOf[n].front() == '/') == images)
                ordered.push_back(std::move(groups[n]));
    // The unsettled letters form a single job, posted last, so their waiting takes up one worker
    // at most.
    for (std::vector<int>* rest : {&withoutDrive, &probed})
        if (!rest->empty())
            ordered.push_back(std::move(*rest));
    return ordered;
}

void ExaminePosition(const CDriveSnapshot& snapshot, int position, CExaminations& into)
{
    if (position < CDriveMap::kPhysicalPositions)
        into.physical[position] = ExaminePhysical(snapshot, position);
    else
        into.logical[position - CDriveMap::kPhysicalPositions] =
            ExamineLogical(snapshot, position - CDriveMap::kPhysicalPositions);
}

CExaminations ExamineAll(const CDriveSnapshot& snapshot)
{
    // The jobs co-own what they use; each writes the entries of its own positions only.
    const auto found = std::make_shared<CExaminations>();
    // The empty deleter means this pointer owns nothing: the snapshot stays the caller's and must
    // outlive the jobs, which the wait below ensures.
    const auto shared = std::shared_ptr<const CDriveSnapshot>(&snapshot, [](const CDriveSnapshot*) {});
    {
        CWorker pool(kExamineAllThreads);
        for (std::vector<int>& group : DeviceGroups(snapshot))
            pool.Post([found, shared, group = std::move(group)](const CStopToken&) {
                for (int position : group)
                    ExaminePosition(*shared, position, *found);
            });
        // The hour is no time limit, as the loop simply waits again until the pool is idle.
        while (!pool.WaitIdle(std::chrono::hours(1))) {
        }
    }
    return *found;
}

void MergePerformance(CDiskPerformance& performance, const std::optional<CDiskPerformance>& found)
{
    if (found) {
        performance = *found;
        return;
    }
    // Without an answer the old counters must not pass for current ones.
    performance.readKiB = 0;
    performance.writtenKiB = 0;
    performance.readTimeMs = 0;
    performance.writeTimeMs = 0;
}

void Merge(DiskTexts::LogicalDiskData& data, const CLogicalExamination& found)
{
    if (!found.letterGiven)
        return;
    // A letter that did not open keeps its earlier partition and performance values, while
    // everything below is overwritten.
    if (found.opened) {
        data.partitionLengthBytes = found.partition ? found.partition->lengthBytes : 0;
        data.partitionType = found.partition ? found.partition->type : 0xFF;
        MergePerformance(data.performance, found.performance);
    }
    data.driveType = found.driveType;
    const CVolumeInfo volume = found.volume.value_or(CVolumeInfo{});
    data.volumeName = QString::fromStdString(volume.label);
    data.fileSystemName = QString::fromStdString(volume.fileSystemName);
    data.serialNumber = volume.serial;
    data.maxComponentLength = volume.maxComponentLength;
    // The optional itself is tested here and for the free clusters, so that a real 0, such as a
    // full volume, stays distinct from unknown.
    data.fileSystemFlags = found.volume ? volume.fileSystemFlags : kFsFlagsUnknown;
    const CFreeSpace space = found.freeSpace.value_or(CFreeSpace{});
    data.sectorsPerCluster = space.sectorsPerCluster;
    data.bytesPerSector = space.bytesPerSector;
    data.freeClusters = found.freeSpace ? space.freeClusters : kFreeClustersUnknown;
    data.totalClusters = space.totalClusters;
}

}  // namespace DriveExamination
