/*
 * Prints the state of the attached drives without windows or drive objects. ReportCommand first
 * attaches the paths it was given and only then takes the snapshot, so that the snapshot can cover
 * them, and passes it to StatusReport. That examines the snapshot once and has DiskTexts turn each
 * present position into a block of title and label lines, the findings last.
 */
#include "disk/DiskReport.h"

#include "base/Console.h"
#include "disk/DiskTexts.h"
#include "disk/DriveCheck.h"
#include "disk/DriveExamination.h"

namespace DiskReport {

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitNotAttached = 2;

}  // namespace

QString StatusReport(const CDriveSnapshot& snapshot, const QString& lineEnd)
{
    const CExaminations examined = DriveExamination::ExamineAll(snapshot);
    QString text;
    for (int n = 0; n < CDriveMap::kPhysicalPositions; ++n) {
        const CPhysicalExamination& found = examined.physical[n];
        if (!found.present)
            continue;
        // Positions before the first hard disk pass on no hard disk data, whatever the examination
        // holds, so their type, location and reference lines read as unknown.
        const std::optional<CHardDiskInfo> hardDisk = n >= CDriveMap::kFirstHardDisk ? found.hardDisk : std::nullopt;
        CDiskPerformance performance;
        DriveExamination::MergePerformance(performance, found.performance);
        std::vector<DiskTexts::LabelValue> lines = DiskTexts::PhysicalDiskLines(hardDisk, found.geometry, performance);
        for (DiskTexts::LabelValue& line : DriveCheck::FindingLines(found.findings))
            lines.push_back(std::move(line));
        text += DiskTexts::ReportBlock(DiskTexts::PhysicalTitle(DiskTexts::PhysicalShortName(n), found.geometry), lines,
                                       lineEnd);
    }
    for (int n = 0; n < CDriveMap::kLogicalPositions; ++n) {
        const CLogicalExamination& found = examined.logical[n];
        if (!found.present)
            continue;
        // Title and lines read the same merged data, so the capacity in the title rests on the
        // length or cluster counts listed below it.
        DiskTexts::LogicalDiskData data;
        DriveExamination::Merge(data, found);
        std::vector<DiskTexts::LabelValue> lines = DiskTexts::LogicalDiskLines(data);
        for (DiskTexts::LabelValue& line : DriveCheck::FindingLines(found.findings))
            lines.push_back(std::move(line));
        text += DiskTexts::ReportBlock(DiskTexts::LogicalTitle(DiskTexts::LogicalShortName(n), data), lines, lineEnd);
    }
    return text;
}

QString UnplacedText(const std::string& path)
{
    return QString::fromStdString(path) + QStringLiteral(": no drive position left");
}

int ReportCommand(const std::vector<std::string>& arguments)
{
    std::vector<std::string> paths;
    bool optionsEnded = false;
    for (const std::string& argument : arguments) {
        // Only the first "--" is dropped: `-- -- a` gives the paths "--" and "a". An argument
        // before it counts as a path even when it begins with a dash.
        if (!optionsEnded && argument == "--")
            optionsEnded = true;
        else
            paths.push_back(argument);
    }
    const std::vector<std::string> failures = CDriveMap::Attach(paths);
    for (const std::string& failure : failures)
        Console::Complain(QString::fromStdString(failure));
    const std::shared_ptr<const CDriveSnapshot> snapshot = CDriveMap::TakeSnapshot();
    for (const std::string& path : snapshot->Unplaced())
        Console::Complain(UnplacedText(path));
    Console::Out(StatusReport(*snapshot, QStringLiteral("\n")));
    return failures.empty() && snapshot->Unplaced().empty() ? kExitSuccess : kExitNotAttached;
}

}  // namespace DiskReport
