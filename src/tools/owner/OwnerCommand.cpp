#include "tools/owner/OwnerCommand.h"

#include "base/Console.h"
#include "base/DeviceLog.h"
#include "tools/ToolsLog.h"
#include "tools/DriveArgument.h"
#include "tools/owner/OwnerIndex.h"

#include <memory>
#include <optional>

namespace {

constexpr int kExitFound = 0;
constexpr int kExitNotFound = 1;
constexpr int kExitError = 2;

// The operands after "--" handling, or nothing after the usage complaint.
std::optional<std::vector<std::string>> Operands(const std::vector<std::string>& arguments, const char* english,
                                                 const char* french)
{
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (const std::string& argument : arguments) {
        if (!optionsEnded && argument == "--")
            optionsEnded = true;
        else
            operands.push_back(argument);
    }
    if (operands.size() != 2) {
        Console::Complain(QString::fromUtf8(Console::French() ? french : english));
        return std::nullopt;
    }
    return operands;
}

// Opens DRIVE read-only; nothing after a complaint.
std::shared_ptr<CSectorDevice> OpenDrive(const CDriveArgument& drive)
{
    std::shared_ptr<CSectorDevice> device = OpenDriveArgument(drive);
    if (!device)
        return nullptr;
    device->UsePageCache();
    return device;
}

// Walks the drive's file systems; nothing after a complaint, with the exit status in *status:
// 1 when the drive holds no file system (no sector or path of it is found), 2 on an error.
std::unique_ptr<COwnerIndex> IndexDrive(const CDriveArgument& drive, const std::shared_ptr<CSectorDevice>& device,
                                        int* status)
{
    auto index = std::make_unique<COwnerIndex>();
    index->Build(device, drive.source, device->SizeBytes(), device->LogicalBlockSize(), {});
    if (index->CurrentState() != COwnerIndex::State::Ready) {
        const QString name = QString::fromStdString(drive.text);
        const QString why = QString::fromStdString(index->FailureText());
        *status = why.isEmpty() ? kExitNotFound : kExitError;
        if (why.isEmpty())
            Console::Complain(QStringLiteral("%1 holds no file system that The Sleuth Kit reads").arg(name),
                              QStringLiteral("%1 ne contient aucun système de fichiers que The Sleuth Kit lit").arg(name));
        else
            Console::Complain(QStringLiteral("%1: no file system could be read: %2").arg(name, why),
                              QStringLiteral("%1 : aucun système de fichiers lisible : %2").arg(name, why));
        return nullptr;
    }
    return index;
}

}  // namespace

namespace OwnerCommand {

std::string OwnerLine(const COwner& owner)
{
    switch (owner.kind) {
    case COwner::Kind::FileData: return owner.path + " " + owner.attribute + " " + std::to_string(owner.offset);
    case COwner::Kind::MftRecord:
        return "metadata $MFT record " + std::to_string(owner.record) + (owner.path.empty() ? "" : " " + owner.path);
    case COwner::Kind::Metadata: return "metadata " + owner.path;
    case COwner::Kind::Unallocated: break;
    }
    return "unallocated";
}

int Owner(const std::vector<std::string>& arguments)
{
    const auto operands = Operands(arguments, "usage: sectorix --owner DRIVE SECTOR", "usage : sectorix --owner DISQUE SECTEUR");
    if (!operands)
        return kExitError;
    std::optional<CDriveSector> opened = OpenDriveSector((*operands)[0], (*operands)[1]);
    if (!opened)
        return kExitError;
    const std::optional<CDriveArgument> drive = std::move(opened->drive);
    const std::shared_ptr<CSectorDevice> device = std::move(opened->device);
    device->UsePageCache();
    const std::optional<std::uint64_t> sector = opened->sector;
    int failure = kExitError;
    const std::unique_ptr<COwnerIndex> index = IndexDrive(*drive, device, &failure);
    if (!index)
        return failure;
    const std::vector<COwner> owners = index->Owners(*sector);
    if (owners.empty()) {
        Console::Complain(QStringLiteral("no file system claims sector %1").arg(*sector),
                          QStringLiteral("aucun système de fichiers ne contient le secteur %1").arg(*sector));
        return kExitNotFound;
    }
    QString text;
    for (const COwner& owner : owners)
        text += QString::fromStdString(OwnerLine(owner)) + QLatin1Char('\n');
    Console::Out(text);
    return kExitFound;
}

int Where(const std::vector<std::string>& arguments)
{
    const auto operands = Operands(arguments, "usage: sectorix --where DRIVE PATH", "usage : sectorix --where DISQUE CHEMIN");
    if (!operands)
        return kExitError;
    const std::optional<CDriveArgument> drive = ResolveDriveArgument((*operands)[0]);
    if (!drive)
        return kExitError;
    const std::shared_ptr<CSectorDevice> device = OpenDrive(*drive);
    if (!device)
        return kExitError;
    int failure = kExitError;
    const std::unique_ptr<COwnerIndex> index = IndexDrive(*drive, device, &failure);
    if (!index)
        return failure;
    const std::string& path = (*operands)[1];
    std::string stream;
    const std::optional<std::uint32_t> entry = index->FindPath(path, &stream);
    if (!entry) {
        Console::Complain("no file '%1' on the drive", "pas de fichier « %1 » sur le disque", QString::fromStdString(path));
        return kExitNotFound;
    }
    const auto ranges = index->EntryRanges(*entry, stream);
    if (ranges.empty()) {
        Console::Complain("'%1' has no sectors of its own", "« %1 » n'a pas de secteurs à lui", QString::fromStdString(path));
        return kExitNotFound;
    }
    QString text;
    for (const auto& [first, last] : ranges)
        text += QStringLiteral("%1-%2\n").arg(first).arg(last);
    Console::Out(text);
    return kExitFound;
}

}  // namespace OwnerCommand
