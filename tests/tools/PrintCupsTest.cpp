// Printing the dump to a real CUPS queue: a private cupsd of the test's own with a
// cups-pdf queue, found by the PRINT dialog and printed to; the PDF the queue writes is
// looked at as pictures (poppler); a job the queue refuses is reported. Skips, saying why, where cupsd cannot run (not root,
// no cups).
#include "tools/print/GenericPrt.h"
#include "tools/print/PrintEdt.h"

#include "ModalHand.h"

#include "base/DialogTemplate.h"
#include "base/TemplateDialog.h"
#include "support/Fixtures.h"
#include "support/WidgetTestSupport.h"
#include "view/HexEdit.h"
#include "view/ViewDiskSupport.h"

#include <QCheckBox>
#include <QDirIterator>
#include <QFileDialog>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

namespace {

// Start checks for both paths before it sets anything up. If either is absent, the tests are
// skipped rather than failed.
constexpr const char* kPpd = "/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd";
constexpr const char* kBackend = "/usr/lib/cups/backend/cups-pdf";

// cupsd on a socket in a folder of its own, with one cups-pdf queue writing into that
// folder. cups-pdf reads its settings from /etc/cups only: the queue's own file there
// (named after this process) is made and removed by this object.
class CPrivateCups
{
public:
    ~CPrivateCups()
    {
        // cupsd is asked to end first and killed only after ten seconds. The second wait collects
        // a killed process and returns at once when it has already ended. The daemon is gone
        // before the members are destroyed, and with them the folder it works in.
        if (m_cupsd.state() != QProcess::NotRunning) {
            m_cupsd.terminate();
            if (!m_cupsd.waitForFinished(10000))
                m_cupsd.kill();
            m_cupsd.waitForFinished(5000);
        }
        // A name is kept here only if this object created the file, so an empty name means there
        // is nothing to remove.
        if (!m_strQueueConfig.isEmpty())
            QFile::remove(m_strQueueConfig);
    }

    // Empty when the queue is ready, else why not.
    QString Start()
    {
        // Each return with text is a reason that SetUp prints when it skips. Nothing is written
        // under /etc/cups until root, the programs and the temporary folder have been checked.
        // What a later failure leaves behind, a running daemon or the queue's file, is cleared up
        // by the destructor.
        if (!Fixtures::IsRoot())
            return QStringLiteral("cupsd needs root");
        // With a folder list, findExecutable searches those folders and not PATH, which often
        // lacks the sbin folders.
        const QString cupsd = QStandardPaths::findExecutable(QStringLiteral("cupsd"), {"/usr/sbin", "/sbin"});
        const QString lpadmin = QStandardPaths::findExecutable(QStringLiteral("lpadmin"), {"/usr/sbin", "/usr/bin"});
        if (cupsd.isEmpty() || lpadmin.isEmpty() || !QFile::exists(QString::fromLatin1(kPpd)) ||
            !QFile::exists(QString::fromLatin1(kBackend)) || !QDir(QStringLiteral("/etc/cups")).exists())
            return QStringLiteral("cups or printer-driver-cups-pdf is not installed");
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder");
        // The queue's filters run as lp: they must reach the spool.
        QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                                QFileDevice::ReadOther | QFileDevice::ExeOther);
        // The names return in the configurations below: spool, cache and state are cupsd's, while
        // out, anon, pdfspool and log are for cups-pdf. Output looks for the finished PDFs in out.
        for (const char* sub : {"spool", "cache", "state", "out", "anon", "pdfspool", "log"})
            QDir(m_dir.path()).mkdir(QString::fromLatin1(sub));
        // The group changes to lp and gets the execute bit alone. The filters can then reach a
        // spool file by its name but cannot list the folder, while the owner keeps full access.
        QProcess::execute(QStringLiteral("chgrp"), {QStringLiteral("lp"), Path("spool")});
        QFile::setPermissions(Path("spool"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ExeGroup);
        // The process number keeps two test runs at the same time apart. Process 4321 gets the
        // queue sectorix-test-4321 and the settings file cups-pdf-sectorix-test-4321.conf.
        m_strQueue = QStringLiteral("sectorix-test-%1").arg(getpid());
        m_strSocket = Path("cups.sock");
        // arg puts the temporary folder in place of each %1, so cupsd's spool, caches and logs
        // stay inside it and disappear with it. User and Group lp are the reason for the group
        // given to the spool above.
        Write(Path("cups-files.conf"),
              QStringLiteral("ServerRoot %1\nRequestRoot %1/spool\nCacheDir %1/cache\nStateDir %1/state\n"
                             "TempDir %1/cache\nErrorLog %1/error_log\nAccessLog %1/access_log\n"
                             "PageLog %1/page_log\nPrintcap %1/printcap\nSystemGroup root\nUser lp\nGroup lp\n")
                  .arg(m_dir.path()));
        // The socket is the one address listened on, so the server does not compete with a system
        // cupsd for a network port. With DefaultAuthType None, lpadmin is not asked for a password
        // that nobody could type here.
        Write(Path("cupsd.conf"), QStringLiteral("Listen %1\nBrowsing No\nBrowseLocalProtocols none\n"
                                                 "DefaultAuthType None\n<Location />\n  Order allow,deny\n"
                                                 "  Allow all\n</Location>\n<Policy default>\n  <Limit All>\n"
                                                 "    Order deny,allow\n  </Limit>\n</Policy>\n")
                                      .arg(m_strSocket));
        m_strQueueConfig = QStringLiteral("/etc/cups/cups-pdf-%1.conf").arg(m_strQueue);
        if (QFile::exists(m_strQueueConfig)) {
            // Without this the destructor would delete a file that belongs to someone else.
            m_strQueueConfig.clear();  // not ours
            return QStringLiteral("a queue configuration of that name exists already");
        }
        if (!Write(m_strQueueConfig, QStringLiteral("Out %1/out\nAnonDirName %1/anon\nSpool %1/pdfspool\nLog %1/log\n"
                                                    "Grp lp\n")
                                         .arg(m_dir.path()))) {
            m_strQueueConfig.clear();
            return QStringLiteral("cannot write the queue's cups-pdf configuration");
        }

        m_cupsd.setProcessChannelMode(QProcess::MergedChannels);
        // -f keeps cupsd in the foreground. Otherwise it would detach, and m_cupsd would report
        // the process as ended while the real daemon ran on, out of reach of terminate.
        m_cupsd.start(cupsd, {QStringLiteral("-f"), QStringLiteral("-c"), Path("cupsd.conf"), QStringLiteral("-s"),
                              Path("cups-files.conf")});
        if (!m_cupsd.waitForStarted(10000))
            return QStringLiteral("cupsd does not start");
        // The wait also ends when cupsd exits, so a rejected configuration does not cost the full
        // 15 seconds. Because both endings make the wait return true, the state is tested once
        // more. The merged channels let readAll include what cupsd wrote to its error output.
        if (!QTest::qWaitFor([this] { return QFile::exists(m_strSocket) || m_cupsd.state() == QProcess::NotRunning; },
                             15000) ||
            m_cupsd.state() == QProcess::NotRunning)
            return QStringLiteral("cupsd stopped: ") + QString::fromLocal8Bit(m_cupsd.readAll());

        QProcess admin;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // CUPS tools accept a socket path in CUPS_SERVER. Setting it for this process alone sends
        // lpadmin to the private server and leaves the test's own environment as it was.
        environment.insert(QStringLiteral("CUPS_SERVER"), m_strSocket);
        admin.setProcessEnvironment(environment);
        admin.setProcessChannelMode(QProcess::MergedChannels);
        // The first call creates the queue, and its -E after -p enables it and lets it accept
        // jobs. The second makes it the default, which needs the queue to exist. The last part of
        // the cups-pdf:/ address is the name by which cups-pdf finds the settings file written
        // above.
        for (const QStringList& arguments :
             {QStringList{QStringLiteral("-p"), m_strQueue, QStringLiteral("-E"), QStringLiteral("-v"),
                          QStringLiteral("cups-pdf:/") + m_strQueue, QStringLiteral("-P"), QString::fromLatin1(kPpd)},
              QStringList{QStringLiteral("-d"), m_strQueue}}) {
            admin.start(lpadmin, arguments);
            if (!admin.waitForFinished(30000) || admin.exitCode() != 0)
                return QStringLiteral("lpadmin failed: ") + QString::fromLocal8Bit(admin.readAll());
        }
        return QString();
    }

    // Runs lpadmin on this server: empty when it did what was asked, else its output.
    QString Admin(const QStringList& arguments) const
    {
        // Needs m_strSocket, so Start must have run first. The tests use it to change the queues
        // while the server is running.
        const QString lpadmin = QStandardPaths::findExecutable(QStringLiteral("lpadmin"), {"/usr/sbin", "/usr/bin"});
        QProcess admin;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("CUPS_SERVER"), m_strSocket);
        admin.setProcessEnvironment(environment);
        admin.setProcessChannelMode(QProcess::MergedChannels);
        admin.start(lpadmin, arguments);
        if (!admin.waitForFinished(30000) || admin.exitCode() != 0)
            return QStringLiteral("lpadmin failed: ") + QString::fromLocal8Bit(admin.readAll());
        return QString();
    }

    // Joins names only: the result need not exist, and Start uses it for files that are yet to be
    // made.
    QString Path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    const QString& Queue() const { return m_strQueue; }
    const QString& Socket() const { return m_strSocket; }

    // The PDF files the queue has written so far.
    QStringList Output() const
    {
        // A PDF is listed as soon as its name exists, even if it is still being written. The
        // caller has to allow for that before reading it.
        QStringList files;
        for (const QString& name : QDir(Path("out")).entryList({QStringLiteral("*.pdf")}, QDir::Files))
            files.append(Path("out") + QLatin1Char('/') + name);
        return files;
    }

private:
    static bool Write(const QString& path, const QString& text)
    {
        QFile file(path);
        // NewOnly makes the open fail when the file exists already. A settings file that appears
        // after the check in Start is therefore not overwritten, and Start reports the failure.
        return file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && file.write(text.toUtf8()) >= 0;
    }

    // Declared first and so destroyed last, after the process object whose files lie in it.
    QTemporaryDir m_dir;
    QProcess m_cupsd;
    QString m_strQueue;
    QString m_strSocket;
    QString m_strQueueConfig;
};

// One server serves the whole suite, so what a test does to the queue is seen by those after it. A
// test that changes the queue must put it back or run last.
class PrintCupsTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The application has to exist before Start, which runs processes and turns the event loop
        // while it waits.
        EnsureApplication();
        s_cups = std::make_unique<CPrivateCups>();
        s_why = s_cups->Start();
        // Before Qt's print support first asks CUPS for its queues.
        if (s_why.isEmpty())
            qputenv("CUPS_SERVER", s_cups->Socket().toLocal8Bit());
    }
    // Stops the server at the end of the suite instead of leaving it to the destruction of statics
    // at program exit.
    static void TearDownTestSuite() { s_cups.reset(); }

    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so the tests can use the queue without
        // checking for it.
        if (!s_why.isEmpty())
            GTEST_SKIP() << "no CUPS queue: " << s_why.toStdString();
    }

    static std::unique_ptr<CPrivateCups> s_cups;
    static QString s_why;
};

std::unique_ptr<CPrivateCups> PrintCupsTest::s_cups;
QString PrintCupsTest::s_why;

}  // namespace

TEST_F(PrintCupsTest, DialogListsTheQueueAndTheDumpPrintsThere)
{
    CGenericPrt dialog(QStringLiteral("print"), nullptr);
    auto* printerName = CTemplateDialog::Control<QLabel>(&dialog, CGenericPrt::kPrinterName);
    auto* toFile = CTemplateDialog::Control<QCheckBox>(&dialog, CGenericPrt::kPrintToFile);
    ASSERT_TRUE(printerName && toFile);
    // The dialog is expected to take the server's default queue, which Start set with lpadmin -d.
    EXPECT_EQ(printerName->text(), s_cups->Queue());
    EXPECT_FALSE(toFile->isChecked());
    EXPECT_TRUE(toFile->isEnabled());
    // Two copies are asked for here, and the two rendered pages further down show that the number
    // reached the queue.
    CTemplateDialog::Control<QLineEdit>(&dialog, CGenericPrt::kCopies)->setText(QStringLiteral("2"));
    // The click is queued because DoModal does not return until the dialog closes. It is delivered
    // once the dialog's own event loop runs. Control 1 is the OK button.
    QMetaObject::invokeMethod(
        &dialog, [&] { CTemplateDialog::Control<QPushButton>(&dialog, 1)->click(); }, Qt::QueuedConnection);
    ASSERT_EQ(dialog.DoModal(), QDialog::Accepted);
    QPrinter& printer = dialog.GetPrinter();
    // NativeFormat means the job goes to the print system. With PdfFormat Qt would write a file
    // itself and the queue would see nothing.
    EXPECT_EQ(printer.outputFormat(), QPrinter::NativeFormat);
    EXPECT_EQ(printer.printerName(), s_cups->Queue());

    // The dump of a patterned sector, as the sector view's dump draws it.
    std::vector<std::uint8_t> sector = PatternSector(77);
    // The dump spreads its columns over its window's width: a window of no width gives the
    // narrow gaps of the standard layout.
    QWidget host;
    host.resize(0, 0);
    CHexEdit dump(&host, nullptr, CDialogControl::kNoId, nullptr, 16, sector.data(), static_cast<int>(sector.size()));
    dump.SetTitle(QStringLiteral("Sector     77"));
    const QMarginsF margins = printer.pageLayout().marginsPoints();
    const std::optional<QString> failure = CGenericPrt::Print(printer, [&](QPrinter& queue) {
        CPrinterDocument document(queue);
        return PrintSectorDump(document, QStringLiteral("sectorix: dump"), QStringLiteral("Queue test"), &dump,
                               dialog.GetCopies());
    });
    ASSERT_FALSE(failure) << failure->toStdString();

    // Print returns once the job has been handed over; the filters and cups-pdf do their work
    // afterwards in processes of their own. Hence the wait of up to a minute, and the pointer to
    // the server's log if nothing comes.
    ASSERT_TRUE(QTest::qWaitFor([] { return !s_cups->Output().isEmpty(); }, 60000))
        << "the queue wrote no PDF; see " << s_cups->Path("error_log").toStdString();
    QTest::qWait(500);  // cups-pdf writes the file in place
    // cups-pdf rewrites the text as Type 3 glyphs without their characters: read the pages
    // as pictures. At 144 dpi one pixel is 10 units.
    const QString output = s_cups->Output().constFirst();
    QProcess render;
    render.setStandardErrorFile(QProcess::nullDevice());
    render.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("144"), QStringLiteral("-gray"),
                                             QStringLiteral("-png"), output, s_cups->Path("page")});
    ASSERT_TRUE(render.waitForFinished(60000) && render.exitCode() == 0);
    // out/.. is the temporary folder, where pdftoppm put its pictures under the prefix "page".
    // Sorting by name gives page order, page-1.png before page-2.png.
    const QDir folder(s_cups->Path("out") + QStringLiteral("/.."));
    const QStringList pictures = folder.entryList({QStringLiteral("page-*.png")}, QDir::Files, QDir::Name);
    ASSERT_EQ(pictures.size(), 2) << "two copies of one page";
    const QImage first(folder.filePath(pictures[0]));
    const QImage second(folder.filePath(pictures[1]));
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first, second);  // both copies alike
    // The ink: from the title at the top left to the page number at the top right and the
    // footer in the bottom margin, all inside the queue's printable area.
    QRect ink;
    // Uniting with a null rectangle gives the other one, so ink starts at the first pixel darker
    // than mid-grey and grows to the box around them all. On a blank page it stays null and the
    // checks below fail.
    for (int y = 0; y < first.height(); ++y)
        for (int x = 0; x < first.width(); ++x)
            if (qGray(first.pixel(x, y)) < 128)
                ink |= QRect(x, y, 1, 1);
    const double unitsPerPixel = 10;
    const double pageWidth = first.width() * unitsPerPixel;
    const double pageHeight = first.height() * unitsPerPixel;
    // Margins are in points, and 20 units make a point. A left margin of 18 points puts the title
    // at 800 + 360 = 1160 units, which is pixel 116. The tolerance of 60 units is six pixels.
    EXPECT_NEAR(ink.left() * unitsPerPixel, 800 + margins.left() * 20, 60);
    EXPECT_NEAR(ink.top() * unitsPerPixel, 300 + margins.top() * 20, 120);
    // right() is the last column inside the rectangle, so one is added to get its edge: five
    // columns from 10 end at column 14, with the edge at 15.
    EXPECT_NEAR((ink.right() + 1) * unitsPerPixel, pageWidth - margins.right() * 20 - 800, 60);
    // The two checks together place the lowest ink in the last 300 units, or 30 pixels, above the
    // printable edge. The footer must therefore be there and must not run into the margin.
    EXPECT_GT(ink.bottom() * unitsPerPixel, pageHeight - margins.bottom() * 20 - 300);
    EXPECT_LT(ink.bottom() * unitsPerPixel, pageHeight - margins.bottom() * 20);
}

TEST_F(PrintCupsTest, AJobTheQueueRefusesIsReportedAsNotSubmitted)
{
    CGenericPrt dialog(QStringLiteral("print"), nullptr);
    QMetaObject::invokeMethod(
        &dialog, [&] { CTemplateDialog::Control<QPushButton>(&dialog, 1)->click(); }, Qt::QueuedConnection);
    ASSERT_EQ(dialog.DoModal(), QDialog::Accepted);
    ASSERT_EQ(dialog.GetPrinter().printerName(), s_cups->Queue());
    // The queue stops taking jobs after the dialog chose it.
    const QString reject = QStandardPaths::findExecutable(QStringLiteral("cupsreject"), {"/usr/sbin", "/usr/bin"});
    ASSERT_FALSE(reject.isEmpty());
    ASSERT_EQ(QProcess::execute(reject, {s_cups->Queue()}), 0);
    // An earlier test may have left its PDF in the folder, so the later comparison is with this
    // list and not with an empty one.
    const QStringList before = s_cups->Output();

    std::vector<std::uint8_t> sector = PatternSector(5);
    QWidget host;
    CHexEdit dump(&host, nullptr, CDialogControl::kNoId, nullptr, 16, sector.data(), static_cast<int>(sector.size()));
    const std::optional<QString> failure = CGenericPrt::Print(dialog.GetPrinter(), [&](QPrinter& queue) {
        CPrinterDocument document(queue);
        return PrintSectorDump(document, QStringLiteral("sectorix: dump"), QStringLiteral("Refused"), &dump, 1);
    });
    // The queue accepts jobs again before the first assertion on the result. A failed ASSERT
    // leaves the test at once, and the tests after this one would otherwise find the queue still
    // closed.
    QProcess::execute(QStandardPaths::findExecutable(QStringLiteral("cupsaccept"), {"/usr/sbin", "/usr/bin"}),
                      {s_cups->Queue()});
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->startsWith(QStringLiteral("The print job could not be submitted to %1: ").arg(s_cups->Queue())))
        << failure->toStdString();
    // The fixed opening alone is not enough; the message also has to carry the reason for the
    // refusal.
    EXPECT_TRUE(failure->contains(QStringLiteral("not accepting"))) << failure->toStdString();
    // Gives a job that was accepted after all half a second to leave a PDF before the folder is
    // compared.
    QTest::qWait(500);
    EXPECT_EQ(s_cups->Output(), before);
}

// A home and working folder of the test's own for one test: whatever the dialog might write
// without being asked lands there.
class CScratchHome
{
public:
    // Both old values are read in the initialisers, before the body changes them.
    CScratchHome() : m_strHome(qEnvironmentVariable("HOME")), m_strWorking(QDir::currentPath())
    {
        qputenv("HOME", m_dir.path().toLocal8Bit());
        QDir::setCurrent(m_dir.path());
    }
    ~CScratchHome()
    {
        // The working folder is switched back first, while the temporary one still exists. That
        // one is removed after this body, when m_dir is destroyed.
        QDir::setCurrent(m_strWorking);
        qputenv("HOME", m_strHome.toLocal8Bit());
    }

    QStringList Files() const
    {
        QStringList files;
        // Hidden files count as well, so a settings file whose name starts with a dot, or one deep
        // in a subfolder, would be noticed.
        QDirIterator it(m_dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next());
        return files;
    }

private:
    QTemporaryDir m_dir;
    QString m_strHome;
    QString m_strWorking;
};

// Clicks `button` once the event loop runs again: from inside a modal dialog's hand, so that
// the dialog it opens runs outside it.
void ClickLater(QPushButton* button)
{
    QMetaObject::invokeMethod(button, &QPushButton::click, Qt::QueuedConnection);
}

TEST_F(PrintCupsTest, SetupIsThePageSetupOfTheQueueShownAndOkPrintsThereWithoutAFile)
{
    // Made before the dialog and destroyed after it, so the dialog spends its whole life with the
    // scratch home and working folder.
    const CScratchHome home;
    CGenericPrt dialog(QStringLiteral("print"), nullptr);
    auto* printerName = CTemplateDialog::Control<QLabel>(&dialog, CGenericPrt::kPrinterName);
    auto* setup = CTemplateDialog::Control<QPushButton>(&dialog, CGenericPrt::kSetup);
    auto* ok = CTemplateDialog::Control<QPushButton>(&dialog, 1);
    ASSERT_TRUE(printerName && setup && ok);
    bool pageSetup = false;
    // The steps are used up in order, one for each modal window. The first gets the print dialog
    // and presses Setup. The second gets the page set-up this opens, changes and accepts it, and
    // queues OK, which is then pressed in the print dialog underneath.
    const CModalHand hand({[&](QWidget*) { ClickLater(setup); },
                           [&](QWidget* modal) {
                               auto* setupDialog = qobject_cast<QPageSetupDialog*>(modal);
                               // The address is compared, not the printer's name. The set-up must
                               // work on the dialog's own QPrinter for the orientation chosen here
                               // to be found there at the end.
                               pageSetup = setupDialog && setupDialog->printer() == &dialog.GetPrinter();
                               // The page is what a page set-up changes.
                               if (auto* landscape = modal->findChild<QRadioButton*>(QStringLiteral("landscape")))
                                   landscape->click();
                               if (setupDialog)
                                   setupDialog->accept();
                               ClickLater(ok);
                           }});
    ASSERT_EQ(dialog.DoModal(), QDialog::Accepted);
    // Entry 0 is the print dialog and entry 1 whatever opened from it. The size is tested first,
    // so a set-up that did not open is reported as "none".
    EXPECT_TRUE(pageSetup) << "the set-up was a " << (hand.Seen().size() > 1 ? hand.Seen()[1].toStdString() : "none");
    EXPECT_EQ(hand.Seen().size(), 2u);
    EXPECT_EQ(printerName->text(), s_cups->Queue());
    const QPrinter& printer = dialog.GetPrinter();
    EXPECT_EQ(printer.outputFormat(), QPrinter::NativeFormat);
    EXPECT_EQ(printer.printerName(), s_cups->Queue());
    // An empty file name together with the empty scratch home shows that going through the set-up
    // did not turn the print into a file.
    EXPECT_TRUE(printer.outputFileName().isEmpty());
    EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Landscape);
    EXPECT_EQ(home.Files(), QStringList());
}

TEST_F(PrintCupsTest, PrintingToAFileAfterSetupAsksForTheFileAndWritesNoneUnnamed)
{
    const CScratchHome home;
    CGenericPrt dialog(QStringLiteral("print"), nullptr);
    auto* toFile = CTemplateDialog::Control<QCheckBox>(&dialog, CGenericPrt::kPrintToFile);
    auto* setup = CTemplateDialog::Control<QPushButton>(&dialog, CGenericPrt::kSetup);
    auto* ok = CTemplateDialog::Control<QPushButton>(&dialog, 1);
    auto* cancel = CTemplateDialog::Control<QPushButton>(&dialog, 2);
    ASSERT_TRUE(toFile && setup && ok && cancel);
    bool askedForTheFile = false;
    bool stillOpen = false;
    // Three windows are expected in turn: the print dialog, the page set-up, and the file dialog
    // that OK opens because printing to a file is checked. The box is checked before the set-up
    // opens, so the test also shows that the choice outlasts it.
    const CModalHand hand({[&](QWidget*) {
                               toFile->setChecked(true);
                               ClickLater(setup);
                           },
                           [&](QWidget* modal) {
                               qobject_cast<QDialog*>(modal)->accept();
                               ClickLater(ok);
                           },
                           [&](QWidget* modal) {
                               // The type is noted before the window is closed. The cast gives
                               // null for a window of another kind, which makes the later
                               // expectation fail.
                               askedForTheFile = qobject_cast<QFileDialog*>(modal) != nullptr;
                               qobject_cast<QDialog*>(modal)->reject();
                               // OK without a file name leaves the dialog open.
                               QTimer::singleShot(50, &dialog, [&] {
                                   // By now the file dialog has closed and the handling of OK has
                                   // come to an end. Visibility has to be read before Cancel is
                                   // clicked, since that closes the dialog. The click is also what
                                   // lets DoModal return.
                                   stillOpen = dialog.isVisible();
                                   cancel->click();
                               });
                           }});
    // Rejected comes from the Cancel click. Had OK gone through without a file name, the result
    // would be Accepted.
    EXPECT_EQ(dialog.DoModal(), QDialog::Rejected);
    EXPECT_TRUE(askedForTheFile);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(home.Files(), QStringList());
}

// Last: it takes the default queue away.
TEST_F(PrintCupsTest, WithoutADefaultQueueTheDialogSaysSoAndOffersAFileOnly)
{
    const QString other = s_cups->Queue() + QStringLiteral("-other");
    // The second queue is added before the first is deleted. The server then still has a printer,
    // and the test covers a missing default rather than a system with no printers.
    ASSERT_EQ(s_cups->Admin({QStringLiteral("-p"), other, QStringLiteral("-E"), QStringLiteral("-v"),
                             QStringLiteral("cups-pdf:/") + other, QStringLiteral("-P"), QString::fromLatin1(kPpd)}),
              QString());
    // Deleting the queue takes the default setting with it, and no -d follows for the other one.
    ASSERT_EQ(s_cups->Admin({QStringLiteral("-x"), s_cups->Queue()}), QString());

    CGenericPrt dialog(QStringLiteral("print"), nullptr);
    auto* printerName = CTemplateDialog::Control<QLabel>(&dialog, CGenericPrt::kPrinterName);
    auto* toFile = CTemplateDialog::Control<QCheckBox>(&dialog, CGenericPrt::kPrintToFile);
    ASSERT_TRUE(printerName && toFile);
    EXPECT_EQ(printerName->text(), QStringLiteral("No default printer"));
    // With no default queue the box is checked and locked, which leaves the file as the one way to
    // print.
    EXPECT_TRUE(toFile->isChecked());
    EXPECT_FALSE(toFile->isEnabled());
    EXPECT_EQ(dialog.GetPrinter().outputFormat(), QPrinter::PdfFormat);
}
