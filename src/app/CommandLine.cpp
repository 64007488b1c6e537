#include "app/CommandLine.h"

#include "base/Resources.h"
#include "base/VersionInfo.h"
#include "disk/DiskSet.h"
#include "platform/DriveMap.h"

#include <QCoreApplication>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitUsage = 2;
constexpr char kProgramName[] = "sectorix";

const char kUsageEnglish[] =
    "Usage: sectorix [--report] [FILE|DEVICE ...]\n"
    "       sectorix --help | --version\n"
    "View and edit the sectors of disks, partitions and disk images.\n"
    "\n"
    "  FILE|DEVICE  attach a disk image or a device: one with a partition table\n"
    "               becomes a hard disk and its partitions get letters, a bare\n"
    "               volume gets a letter, a floppy-sized image becomes floppy A or B\n"
    "  --report     print the status report of every present drive and exit\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n"
    "  --           end of options: every argument after it is a path\n";

const char kUsageFrench[] =
    "Usage : sectorix [--report] [FICHIER|PÉRIPHÉRIQUE ...]\n"
    "        sectorix --help | --version\n"
    "Affiche et modifie les secteurs des disques, des partitions et des images disque.\n"
    "\n"
    "  FICHIER|PÉRIPHÉRIQUE\n"
    "               ajoute une image disque ou un périphérique : avec une table de\n"
    "               partitions il devient un disque dur et ses partitions reçoivent\n"
    "               une lettre, un volume seul reçoit une lettre, une image de la\n"
    "               taille d'une disquette devient la disquette A ou B\n"
    "  --report     imprime le rapport d'état de tous les disques présents et s'arrête\n"
    "  --help       affiche cette aide et s'arrête\n"
    "  --version    affiche la version et s'arrête\n"
    "  --           fin des options : chaque argument qui suit est un chemin\n";

bool IsFrench()
{
    return CResources::CurrentLanguage() == Language::French;
}

void Write(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

QString UsageText()
{
    return QString::fromUtf8(IsFrench() ? kUsageFrench : kUsageEnglish);
}

QString VersionText()
{
    const std::optional<CVersionInfo> info = CVersionInfo::Load();
    if (!info)
        return QString::fromLatin1(kProgramName) + QLatin1Char('\n');
    const QStringList translations = info->Translations();
    const QString french = QStringLiteral("040c04b0");
    const QString translation =
        IsFrench() && translations.contains(french) ? french : translations.value(0);
    const auto item = [&](const char* name) {
        return info->Value(translation, QString::fromLatin1(name)).value_or(QString());
    };
    QString text = QString::fromLatin1(kProgramName) + QLatin1Char(' ') + item("ProductVersion") + QLatin1Char('\n');
    text += item("ProductName") + QLatin1Char(' ') + info->FixedVersion() + QStringLiteral(" - ") + item("Comment") +
            QLatin1Char('\n');
    text += item("LegalCopyright") + QLatin1Char('\n');
    return text;
}

// Builds every drive object without a window and prints the blocks of the present ones,
// physical drives first. Needs no display: at most a core application is made for it.
int PrintReport(int argc, char* argv[])
{
    std::unique_ptr<QCoreApplication> application;
    int applicationArgc = argc;
    if (!QCoreApplication::instance())
        application = std::make_unique<QCoreApplication>(applicationArgc, argv);

    const std::vector<std::unique_ptr<CGenericDisk>> disks = CreateAllDisks(nullptr);
    std::vector<CGenericDisk*> order;
    order.reserve(disks.size());
    for (const auto& disk : disks)
        order.push_back(disk.get());
    Write(stdout, StatusReportText(order, QStringLiteral("\n")));
    return kExitSuccess;
}

}  // namespace

std::optional<int> CCommandLine::Handle(int argc, char* argv[])
{
    std::vector<std::string> paths;
    bool report = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool isOption = !optionsEnded && argument.size() > 1 && argument[0] == '-';
        if (!isOption) {
            paths.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--help" || argument == "-h") {
            Write(stdout, UsageText());
            return kExitSuccess;
        } else if (argument == "--version") {
            Write(stdout, VersionText());
            return kExitSuccess;
        } else if (argument == "--report") {
            report = true;
        } else {
            const QString message = IsFrench() ? QStringLiteral("%1 : option inconnue « %2 »\n")
                                               : QStringLiteral("%1: unknown option '%2'\n");
            Write(stderr, message.arg(QString::fromLatin1(kProgramName), QString::fromStdString(argument)) +
                              UsageText());
            return kExitUsage;
        }
    }

    for (const std::string& failure : CDriveMap::Attach(paths))
        Write(stderr, QString::fromLatin1(kProgramName) + QStringLiteral(": ") + QString::fromStdString(failure) +
                          QLatin1Char('\n'));

    if (report)
        return PrintReport(argc, argv);
    return std::nullopt;
}
