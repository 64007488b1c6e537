/*
 * Sorts the raw arguments into one of three outcomes: print the help or version, run one command,
 * or leave the program to open its window. The table kCommands drives both the dispatch and the
 * help text, so an entry added there shows up in both. Handle goes through the arguments in
 * separate passes, so that help beats a command and a command beats plain paths. What the window
 * needs later is kept in two pieces of shared state, the read-only flag and the list of postponed
 * paths, which ReadOnly and TakeWindowPaths hand out once Handle has returned nothing.
 */
#include "app/CommandLine.h"

#include "base/Console.h"
#include "base/ExtString.h"
#include "base/VersionInfo.h"
#include "disk/DiskReport.h"
#include "platform/DriveMap.h"
#include "platform/DriveSource.h"
#include "platform/UDisks.h"
#include "tools/find/FindCommand.h"
#include "tools/journal/JournalCommand.h"
#include "tools/ntfs/NtfsText.h"
#include "tools/print/PrintDsk.h"
#include "tools/print/PrintDumpCommand.h"
#include "tools/structure/RepairCommand.h"
#include "tools/structure/StructureCommand.h"
#include "tools/owner/OwnerCommand.h"

#include <QApplication>
#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <memory>

namespace {

// Handle itself ends with this code or kExitUsage; the code 1 can come only from a command's own
// run function.
constexpr int kExitSuccess = 0;
// Equal to the code the commands' help gives for errors, so a script sees 2 whether Handle or a
// command refuses the arguments.
constexpr int kExitUsage = 2;
constexpr unsigned kLicenceText = 1010;


// The commands, in the order of the help text.
const CCommandLineCommand kCommands[] = {
    {"--report", "--report [FILE|DEVICE ...]\n", "--report [FICHIER|PÉRIPHÉRIQUE ...]\n",
     "  --report     print the status report of every present drive and exit; exit\n"
     "               status 0, or 2 when a path cannot be attached or gets no position\n",
     "  --report     imprime le rapport d'état de tous les disques présents et s'arrête ;\n"
     "               code de sortie 0, ou 2 si un chemin ne peut être ajouté ou n'a pas\n"
     "               de place\n",
     &DiskReport::ReportCommand},
    {"--record", "--record DRIVE SECTOR\n", "--record DISQUE SECTEUR\n",
     "  --record     print the names and times of the NTFS record at SECTOR of DRIVE;\n"
     "               exit status 0 for a record, 1 when the sector begins none, 2 on\n"
     "               an error\n",
     "  --record     imprime les noms et les dates de l'enregistrement NTFS au SECTEUR\n"
     "               du DISQUE ; code de sortie 0 pour un enregistrement, 1 si le\n"
     "               secteur n'en commence aucun, 2 si erreur\n",
     &NtfsText::RecordCommand},
    {"--find",
     "--find PATTERN [--encoding ascii|utf16|both] [--ignore-case] [--hex]\n"
     "                [--from SECTOR] [--direction up|down|here] [--in file|index] DRIVE\n"
     "       sectorix --find --records file|index [--from SECTOR] DRIVE\n",
     "--find MOTIF [--encoding ascii|utf16|both] [--ignore-case] [--hex]\n"
     "                [--from SECTEUR] [--direction up|down|here] [--in file|index] DISQUE\n"
     "        sectorix --find --records file|index [--from SECTEUR] DISQUE\n",
     "  --find       search DRIVE as the find dialog does; one hit per line: SECTOR\n"
     "               OFFSET ascii|utf16|record; exit status 0 with hits, 1 without, 2 on\n"
     "               an error (a drive that cannot be opened or read is an error).\n"
     "               PATTERN is UTF-8 text of at most 30 characters; with --hex, 2\n"
     "               hexadecimal digits per byte (spaces allowed, at most 30 bytes)\n"
     "               searched as they are, or 4 per 16-bit unit with --encoding\n"
     "               utf16|both (the default is ascii with --hex, both otherwise)\n",
     "  --find       cherche dans DISQUE comme la boîte de recherche ; une occurrence par\n"
     "               ligne : SECTEUR DÉCALAGE ascii|utf16|record ; code de sortie 0 si\n"
     "               trouvé, 1 sinon, 2 si erreur (un disque qui ne s'ouvre ou ne se lit\n"
     "               pas est une erreur). MOTIF est un texte UTF-8 d'au plus 30\n"
     "               caractères ; avec --hex, 2 chiffres hexadécimaux par octet (espaces\n"
     "               permis, au plus 30 octets) cherchés tels quels, ou 4 par unité de 16\n"
     "               bits avec --encoding utf16|both (ascii par défaut avec --hex, both\n"
     "               sinon)\n",
     &FindCommand},
    {"--print-report", "--print-report OUT.pdf [--copies N] [FILE|DEVICE ...]\n",
     "--print-report SORTIE.pdf [--copies N] [FICHIER|PÉRIPHÉRIQUE ...]\n",
     "  --print-report\n"
     "               print the status report into a PDF file (N copies, 1 by default)\n"
     "               and exit; exit status 2 on an error\n",
     "  --print-report\n"
     "               imprime le rapport d'état dans un fichier PDF (N exemplaires, 1 par\n"
     "               défaut) et s'arrête ; code de sortie 2 si erreur\n",
     &PrintReportCommand, true},
    {"--print-dump", "--print-dump OUT.pdf [--copies N] DRIVE SECTOR [FILE|DEVICE ...]\n",
     "--print-dump SORTIE.pdf [--copies N] DISQUE SECTEUR [FICHIER|PÉRIPHÉRIQUE ...]\n",
     "  --print-dump print the dump of sector SECTOR of DRIVE into the PDF file OUT.pdf,\n"
     "               in N copies, and exit; exit status 2 on an error\n",
     "  --print-dump imprime le secteur SECTEUR du DISQUE dans le fichier PDF SORTIE.pdf,\n"
     "               en N copies, et s'arrête ; code de sortie 2 si erreur\n",
     &PrintDumpCommand, true},
    {"--check", "--check [FILE|DEVICE ...]\n", "--check [FICHIER|PÉRIPHÉRIQUE ...]\n",
     "  --check      check the partition tables and file systems of every present drive\n"
     "               (or of the drives of the paths); one line per damage found: DRIVE\n"
     "               STRUCTURE SECTOR FINDING; exit status 0 when clean, 1 with\n"
     "               findings, 2 on an error\n",
     "  --check      vérifie les tables de partitions et les systèmes de fichiers de\n"
     "               tous les disques présents (ou de ceux des chemins) ; une ligne par\n"
     "               dommage : DISQUE STRUCTURE SECTEUR CONSTAT ; code de sortie 0 si\n"
     "               tout va bien, 1 avec des constats, 2 si erreur\n",
     &StructureCommand::CheckCommand},
    {"--explain", "--explain DRIVE SECTOR [--json]\n", "--explain DISQUE SECTEUR [--json]\n",
     "  --explain    print the fields of the structure at SECTOR of DRIVE, one line per\n"
     "               field: OFFSET LENGTH NAME VALUE, then its findings; --json gives\n"
     "               them as a JSON object; exit status 0, 1 when the sector holds no\n"
     "               structure known, 2 on an error\n",
     "  --explain    imprime les champs de la structure au SECTEUR du DISQUE, un par\n"
     "               ligne : DÉCALAGE LONGUEUR NOM VALEUR, puis ses constats ; --json les\n"
     "               donne en objet JSON ; code de sortie 0, 1 si le secteur ne contient\n"
     "               aucune structure connue, 2 si erreur\n",
     &StructureCommand::ExplainCommand},
    {"--history", "--history [DRIVE]\n", "--history [DISQUE]\n",
     "  --history    list the journalled writes (of DRIVE, or of every drive), one a line:\n"
     "               ID TIME DRIVE SECTOR SHA256-BEFORE SHA256-AFTER STATE\n",
     "  --history    liste les écritures journalisées (du DISQUE, ou de tous), une par\n"
     "               ligne : ID DATE DISQUE SECTEUR SHA256-AVANT SHA256-APRÈS ÉTAT\n",
     &HistoryCommand},
    {"--undo", "--undo ID [--yes]\n", "--undo ID [--yes]\n",
     "  --undo       put back what the write ID replaced, only while the sector holds\n"
     "               what ID wrote (else exit status 2); asks on a terminal, elsewhere\n"
     "               needs --yes; the undo is journalled too (undoing it is a redo)\n",
     "  --undo       remet ce que l'écriture ID a remplacé, seulement si le secteur\n"
     "               contient ce qu'ID a écrit (sinon code de sortie 2) ; demande sur\n"
     "               un terminal, ailleurs il faut --yes ; l'annulation est journalisée\n"
     "               elle aussi (l'annuler la refait)\n",
     &UndoCommand},
    {"--owner", "--owner DRIVE SECTOR\n", "--owner DISQUE SECTEUR\n",
     "  --owner      print what owns SECTOR of DRIVE, one line per owner: PATH\n"
     "               ATTRIBUTE OFFSET, metadata NAME or unallocated; exit status 0,\n"
     "               1 when no file system claims the sector, 2 on an error\n",
     "  --owner      imprime ce qui possède le SECTEUR du DISQUE, une ligne par\n"
     "               propriétaire : CHEMIN ATTRIBUT DÉCALAGE, metadata NOM ou\n"
     "               unallocated ; code de sortie 0, 1 si aucun système de fichiers ne\n"
     "               contient le secteur, 2 si erreur\n",
     &OwnerCommand::Owner},
    {"--where", "--where DRIVE PATH\n", "--where DISQUE CHEMIN\n",
     "  --where      print the sectors of the file PATH (PATH:STREAM for a named\n"
     "               stream) of DRIVE as FIRST-LAST lines in file order; exit status\n"
     "               0, 1 when the path is not found, 2 on an error\n",
     "  --where      imprime les secteurs du fichier CHEMIN (CHEMIN:FLUX pour un flux\n"
     "               nommé) du DISQUE en lignes PREMIER-DERNIER dans l'ordre du\n"
     "               fichier ; code de sortie 0, 1 si le chemin n'existe pas, 2 si\n"
     "               erreur\n",
     &OwnerCommand::Where},
    {"--repair", "--repair DRIVE STRUCTURE [--yes]\n", "--repair DISQUE STRUCTURE [--yes]\n",
     "  --repair     mend the damage --check finds in STRUCTURE (gpt, ntfs-boot,\n"
     "               fat32-boot) of DRIVE from its valid copy, printing the sectors and\n"
     "               where each comes from; asks on a terminal, elsewhere needs --yes;\n"
     "               each sector is journalled (--undo takes it back); exit status 0\n"
     "               repaired, 1 nothing to repair, 2 on an error or a refusal\n",
     "  --repair     répare les dommages que --check trouve dans STRUCTURE (gpt,\n"
     "               ntfs-boot, fat32-boot) du DISQUE depuis sa copie valide, en\n"
     "               imprimant les secteurs et d'où chacun vient ; demande sur un\n"
     "               terminal, ailleurs il faut --yes ; chaque secteur est journalisé\n"
     "               (--undo le reprend) ; code de sortie 0 réparé, 1 rien à réparer,\n"
     "               2 si erreur ou refus\n",
     &RepairCommand::Repair},
};

// "Usage: " is 7 characters wide, so the English synopsis lines that follow are indented by 7
// spaces to line up with it.
const char kUsageHeadEnglish[] = "Usage: sectorix [FILE|DEVICE ...]\n";
// The French head has a space before the colon, which makes it 8 characters wide; its synopsis
// lines are indented by 8.
const char kUsageHeadFrench[] = "Usage : sectorix [FICHIER|PÉRIPHÉRIQUE ...]\n";
// Not an entry of kCommands, since it runs nothing. It is looked for only when no command was
// named; beside a command it is passed on to that command like any other argument.
const char kReadOnlyOption[] = "--read-only";
// Set while Handle goes through the window's arguments and never set back to false.
bool g_bReadOnly = false;
// Starts with a last synopsis line, so it has to follow the synopses of the commands directly; the
// descriptions of the options begin further down in the same text.
const char kUsageMiddleEnglish[] =
    "       sectorix --help | --version\n"
    "View and edit the sectors of disks, partitions and disk images.\n"
    "\n"
    "  FILE|DEVICE  attach a disk image or a device: one with a partition table\n"
    "               becomes a hard disk and its partitions get letters, a bare\n"
    "               volume gets a letter, a floppy-sized image becomes floppy A or B\n"
    "  --read-only  the sector views refuse typing, whatever the drives allow\n";
const char kUsageMiddleFrench[] =
    "        sectorix --help | --version\n"
    "Affiche et modifie les secteurs des disques, des partitions et des images disque.\n"
    "\n"
    "  FICHIER|PÉRIPHÉRIQUE\n"
    "               ajoute une image disque ou un périphérique : avec une table de\n"
    "               partitions il devient un disque dur et ses partitions reçoivent\n"
    "               une lettre, un volume seul reçoit une lettre, une image de la\n"
    "               taille d'une disquette devient la disquette A ou B\n"
    "  --read-only  les vues des secteurs refusent la saisie, quoi que les disques\n"
    "               permettent\n";
// Explains DRIVE and SECTOR, which the command descriptions use, and therefore comes after them.
const char kUsageTailEnglish[] =
    "  DRIVE        an image file or a device, a drive letter (C or C:) or a hard disk\n"
    "               0 to 7; SECTOR counts from 0 and must lie on DRIVE\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n"
    "  --           end of options: every argument after it is a path\n";
const char kUsageTailFrench[] =
    "  DISQUE       un fichier image ou un périphérique, une lettre (C ou C:) ou un\n"
    "               disque dur de 0 à 7 ; SECTEUR compte depuis 0 et doit être sur DISQUE\n"
    "  --help       affiche cette aide et s'arrête\n"
    "  --version    affiche la version et s'arrête\n"
    "  --           fin des options : chaque argument qui suit est un chemin\n";

// Puts the help together as head, synopses, middle, descriptions and tail. The two loops go
// through the same table, so synopses and descriptions appear in the same order.
QString UsageText()
{
    const bool french = Console::French();
    QString text = QString::fromUtf8(french ? kUsageHeadFrench : kUsageHeadEnglish);
    // The program name is part of the indent because the synopses in the table begin with the
    // option.
    const QString indent = QString::fromLatin1(french ? "        sectorix " : "       sectorix ");
    // Only the first line of a synopsis gets the indent. Continuation lines, such as the second
    // form of --find, must carry their own spaces and program name in the table.
    for (const CCommandLineCommand& command : kCommands)
        text += indent + QString::fromUtf8(french ? command.synopsisFrench : command.synopsisEnglish);
    // The texts hold accented letters in UTF-8, hence fromUtf8; fromLatin1 would turn each of
    // these into two wrong characters.
    text += QString::fromUtf8(french ? kUsageMiddleFrench : kUsageMiddleEnglish);
    for (const CCommandLineCommand& command : kCommands)
        text += QString::fromUtf8(french ? command.descriptionFrench : command.descriptionEnglish);
    text += QString::fromUtf8(french ? kUsageTailFrench : kUsageTailEnglish);
    return text;
}

// What GNU programs print: the program and its version, the copyright, the licence.
QString VersionText()
{
    const std::optional<CVersionInfo> info = CVersionInfo::Load();
    QString text = QString::fromLatin1(Console::kProgramName);
    if (info)
        text += QLatin1Char(' ') + info->ProductVersion() + QLatin1Char('\n') + info->Copyright();
    return text + QLatin1Char('\n') + CExtString(kLicenceText) + QLatin1Char('\n');
}

// The one list shared by AttachPaths, which fills it, and TakeWindowPaths, which empties it. It is
// returned by reference so that both work on the same object, and it is created at the first call.
std::vector<std::string>& WindowPaths()
{
    static std::vector<std::string> paths;
    return paths;
}

// Attaches the paths, reporting each that cannot be attached on standard error. An NBD URI
// or a disk image is attached by the window, off its thread, since a server answers for it
// (and so are the paths named with it, which keep their order).
void AttachPaths(const std::vector<std::string>& paths)
{
    // One such path is enough to postpone all of them: with two devices and one NBD URI, all three
    // go to the window. An empty list gives false and takes the direct way below.
    const bool served = std::any_of(paths.begin(), paths.end(), [](const std::string& path) {
        return DriveSource::Named(path).kind != SourceKind::Path;
    });
    if (served) {
        // Nothing is attached or reported here; whoever takes the list has to do both.
        WindowPaths() = paths;
        return;
    }
    // A failure is only reported. It does not change the result of Handle, so the window still
    // opens when no path could be attached.
    for (const std::string& failure : CDriveMap::Attach(paths))
        Console::Complain(QString::fromStdString(failure));
}

// A lone "-" and an empty argument count as paths; the size test comes first, so the first
// character is read only when there is one. "--" would count as an option, but the callers ask
// only about arguments before it.
bool IsOption(const std::string& argument)
{
    return argument.size() > 1 && argument[0] == '-';
}

}  // namespace

// The order of the steps matters: help and version first, then the choice of a command, then the
// application object that command needs, and the window's paths only when no command was found.
std::optional<int> CCommandLine::Handle(int argc, char* argv[])
{
    // Leaves out the program name. With argc 3 two arguments remain; with argc 0 the minimum keeps
    // the start of the range from passing its end.
    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    // Only the first "--" ends the options; a second one is an ordinary path. Without any, this is
    // the end of the list and every argument may be an option.
    const auto optionsEnd = std::find(arguments.begin(), arguments.end(), std::string("--"));

    // --help and --version win wherever they stand; then the first command named; any other
    // option is unknown.
    const CCommandLineCommand* command = nullptr;
    // The command's arguments in their given order without its own option. A "--" stays among
    // them, so the command can tell options from paths itself.
    std::vector<std::string> rest;
    // A full pass of its own, before any command is looked for, so that "--find --help" prints the
    // help instead of searching. It also means that "-h" can be given as a path only after "--".
    for (auto it = arguments.begin(); it != optionsEnd; ++it) {
        if (*it == "--help" || *it == "-h") {
            Console::Out(UsageText());
            return kExitSuccess;
        }
        if (*it == "--version") {
            Console::Out(VersionText());
            return kExitSuccess;
        }
    }
    // An unknown option does not stop this pass. If a command is found, the option reaches it in
    // rest; if not, the loop over the paths refuses it.
    for (auto it = arguments.begin(); it != optionsEnd; ++it) {
        // Once a command is set, later options are left alone: "--check --report" runs --check
        // with "--report" as its argument.
        if (command || !IsOption(*it))
            continue;
        // The whole argument must equal the option, so neither an abbreviation nor a form like
        // "--find=x" matches.
        const auto found = std::find_if(std::begin(kCommands), std::end(kCommands),
                                        [&](const CCommandLineCommand& c) { return *it == c.option; });
        if (found != std::end(kCommands)) {
            // Points into the constant table, so it stays valid for the whole run.
            command = &*found;
            // Joins what stands before and after the option: "disk.img --record 5" gives
            // "disk.img" and "5", the same as "--record disk.img 5". The second range runs to the
            // end of all arguments, past any "--".
            rest.assign(arguments.begin(), it);
            rest.insert(rest.end(), it + 1, arguments.end());
        }
    }

    // Core application services (resources, settings paths) without a display.
    std::unique_ptr<QCoreApplication> application;
    // At most 1, so Qt sees the program name alone and does not take options of its own out of the
    // command's arguments. Its constructors take the count by reference, hence a variable.
    int applicationArgc = std::min(argc, 1);
    // Qt allows one application object at a time, so an existing one is used as it is. Without a
    // command none is made here, which leaves the window's application to the caller.
    if (command && !QCoreApplication::instance()) {
        if (command->needsFonts) {
            // Has to happen before the QApplication is constructed, because Qt chooses its
            // platform there. A platform already set in the environment is kept.
            if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                qputenv("QT_QPA_PLATFORM", "offscreen");
            application = std::make_unique<QApplication>(applicationArgc, argv);
        } else {
            application = std::make_unique<QCoreApplication>(applicationArgc, argv);
        }
    }
    if (command) {
        // A command run from a terminal has no window for polkit to ask in: it asks there.
        UDisks::AskOnTerminal();
        // The application object lives until Handle returns, so it is there for the whole run of
        // the command, and the command's code is passed on unchanged.
        return command->run(rest);
    }

    // From here on no command was named, and each argument is a path, --read-only, the "--" itself
    // or an unknown option.
    std::vector<std::string> paths;
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        // Drops the "--" itself but goes on after it, as the rest are paths.
        if (it == optionsEnd)
            continue;
        // The position is tested as well as the text: after "--" even "--read-only" names a file.
        if (it < optionsEnd && *it == kReadOnlyOption) {
            g_bReadOnly = true;
            continue;
        }
        // Returning from inside the loop means that nothing has been attached yet when an option
        // turns out to be unknown.
        if (it < optionsEnd && IsOption(*it)) {
            const QString message = Console::French() ? QStringLiteral("option inconnue « %1 »")
                                               : QStringLiteral("unknown option '%1'");
            Console::Complain(message.arg(QString::fromStdString(*it)));
            // Goes to the error output, unlike the same text for --help, so a script reading the
            // standard output does not take it for a result.
            Console::Err(UsageText());
            return kExitUsage;
        }
        paths.push_back(*it);
    }
    // Called only after every argument has been accepted, and also with an empty list when no path
    // was given.
    AttachPaths(paths);
    return std::nullopt;
}

// Meaningful only after Handle has run; before that it is false whatever the arguments say.
bool CCommandLine::ReadOnly()
{
    return g_bReadOnly;
}

// Also empty when Handle attached the paths itself, so the caller need not know which way was
// taken.
std::vector<std::string> CCommandLine::TakeWindowPaths()
{
    // Moves the list out and leaves an empty one behind in a single step, so no path is handed out
    // twice.
    return std::exchange(WindowPaths(), {});
}
