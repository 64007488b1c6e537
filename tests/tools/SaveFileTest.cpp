// Saving the sector shown to a file: the proposed name, the bytes written (edits
// included), cancel, and the failures: a read-only folder, a full disk, a missing folder,
// and an existing device node, FIFO or folder, which is refused and stays as it was.
#include "tools/save/SaveFile.h"
#include "tools/ViewToolSet.h"

#include "ModalHand.h"
#include "ToolViewTest.h"
#include "base/TemplateDialog.h"
#include "support/Fixtures.h"
#include "support/MessageCapture.h"
#include "support/QtPrint.h"
#include "view/HexEdit.h"
#include "view/ViewDisk.h"
#include "view/ViewDiskSupport.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <sys/sysmacros.h>


namespace {


// Copies the data with its length given, so zero bytes inside a sector do not end it and the
// result does not depend on the vector's lifetime.
QByteArray Bytes(const std::vector<std::uint8_t>& data)
{
    return QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
}

// The flush is part of the result: QFile buffers, so a write can take the bytes and still fail
// when they go to the disk.
bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

// A folder nobody may write into, writable again when the guard goes: a read-only tmpfs as
// root, who writes into any folder whatever its mode; else a folder without write permission.
class CReadOnlyFolder
{
public:
    // Declare a guard after the temporary folder that holds it, so that it is undone before that
    // folder is removed.
    explicit CReadOnlyFolder(const QString& folder) : m_strFolder(folder), m_mount(folder.toStdString(), "ro,size=64k")
    {
        // The permission change is tried just when the mount did not succeed, and not as root, for
        // whom it would have no effect. If neither way works the guard is not ready.
        m_bReady = m_mount.IsMounted()
                   || (!Fixtures::IsRoot() && QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    ~CReadOnlyFolder()
    {
        // Gives the write permission back, without which the files in the folder could not be
        // deleted. A mounted folder needs nothing here; m_mount is destroyed after this body.
        if (!m_mount.IsMounted())
            QFile::setPermissions(m_strFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // Not copyable, since a second guard on the same folder would undo the state while the first
    // still counts on it.
    CReadOnlyFolder(const CReadOnlyFolder&) = delete;
    CReadOnlyFolder& operator=(const CReadOnlyFolder&) = delete;

    // To be asked before use: when false, the folder may still be writable and the test has to be
    // skipped.
    bool IsReady() const { return m_bReady; }

private:
    QString m_strFolder;
    Fixtures::CTmpfsMount m_mount;
    bool m_bReady = false;
};

// Fills the file system of `folder` up to its last byte.
void Fill(const QString& folder)
{
    // Unbuffered, so that a write reports a full disk at once; with a buffer the loops would count
    // bytes that had not reached the file system.
    QFile filler(folder + QStringLiteral("/filler"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size()) {
    }
    // The last block may not fit although some bytes are still free. Single bytes use up that
    // rest, so that not even a small file finds room.
    while (filler.write("x", 1) == 1) {
    }
}

// A node of the test's own that is not a regular file, where a user may save by mistake: the
// character device 1:3 (what /dev/null is) as root, else a FIFO.
bool MakeNode(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    // Creating a device node takes root rights, a FIFO does not, so the test has a node to work on
    // either way.
    if (Fixtures::IsRoot())
        return ::mknod(name.constData(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    return ::mkfifo(name.constData(), 0600) == 0;
}

// Uses lstat, so a symbolic link is compared itself and not its target. A file put in its place by
// a rename would have another inode number; type and device number are compared as well.
bool IsSameNode(const QString& path, const struct stat& before)
{
    struct stat now {};
    return ::lstat(QFile::encodeName(path).constData(), &now) == 0 && now.st_ino == before.st_ino &&
           (now.st_mode & S_IFMT) == (before.st_mode & S_IFMT) && now.st_rdev == before.st_rdev;
}

}  // namespace

// Several errno values share one cause: EACCES, EROFS, EPERM and EISDIR give 5. Values without a
// cause of their own, here 0 and EINVAL, fall back to 1.
TEST(SaveFileWrite, CausesOfFailures)
{
    const struct
    {
        int error;
        int cause;
    } cases[] = {{EACCES, 5}, {EROFS, 5}, {EPERM, 5}, {EISDIR, 5}, {ENOSPC, 13}, {EDQUOT, 13},
                 {ENOENT, 3}, {ENOTDIR, 3}, {EMFILE, 4},  {EIO, 10},   {0, 1},      {EINVAL, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(SaveFile::CauseOf(c.error), c.cause) << c.error;
}

TEST(SaveFileWrite, WritesExactlyTheSectorAndReplacesOnlyOnSuccess)
{
    QTemporaryDir dir;
    const std::vector<std::uint8_t> sector = PatternSector(7);
    const QString path = dir.filePath(QStringLiteral("C-S000007.sxr"));
    // The old file has 4096 bytes and the sector 512, so leftovers of the old content would show
    // in the comparison.
    ASSERT_TRUE(WriteFile(path, QByteArray(4096, 'o')));  // a longer file is replaced whole
    const SaveFile::CResult saved = SaveFile::WriteSector(path, sector.data(), 512);
    EXPECT_TRUE(saved.ok);
    EXPECT_EQ(ReadWholeFile(path), Bytes(sector));

    // The capture starts after the successful save, so the list must hold exactly the one message
    // of the failing call.
    const CMessageCapture log;
    const QString missingPath = dir.filePath(QStringLiteral("no/such/folder/x.sxr"));
    const SaveFile::CResult missing = SaveFile::WriteSector(missingPath, sector.data(), 512);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.cause, SaveFile::kBadPath);
    EXPECT_EQ(log.Texts("sectorix.tools"),
              QStringList{QStringLiteral("cannot open %1: No such file or directory (errno 2)").arg(missingPath)});
}

TEST(SaveFileWrite, AnythingButARegularFileIsRefusedAndNeitherWrittenNorReplaced)
{
    QTemporaryDir dir;
    const QString node = dir.filePath(QStringLiteral("save.sxr"));
    ASSERT_TRUE(MakeNode(node));
    const QString fifo = dir.filePath(QStringLiteral("fifo.sxr"));
    // The second FIFO makes sure that this kind is tested as root too, where `node` is a device.
    // Opening a FIFO for writing normally blocks until somebody reads, so a save that opened it
    // first could hang here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = dir.filePath(QStringLiteral("folder.sxr"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString link = dir.filePath(QStringLiteral("null.sxr"));
    // The link leads to a device. The save must refuse it because of its target, while the check
    // below makes sure that the link itself was not replaced.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), link));
    const std::vector<std::uint8_t> sector = PatternSector(3);
    for (const QString& path : {node, fifo, folder, link}) {
        SCOPED_TRACE(path.toStdString());
        struct stat before {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &before), 0);
        const SaveFile::CResult saved = SaveFile::WriteSector(path, sector.data(), 512);
        EXPECT_FALSE(saved.ok);
        EXPECT_EQ(saved.cause, SaveFile::kAccessDenied);
        EXPECT_TRUE(IsSameNode(path, before));
    }
    // The four entries made above and no fifth, such as a temporary file. QDir::System is needed
    // for the listing to include FIFOs and device nodes.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).size(), 4);
}

TEST(SaveFileWrite, ReadOnlyFolderIsAccessDeniedAndWritesNothing)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("readonly"));
    // Destroyed before `dir`, so the temporary folder can be cleaned up.
    const CReadOnlyFolder readOnly(folder);
    if (!readOnly.IsReady())
        GTEST_SKIP() << "cannot make a read-only folder here (as root: cannot mount a read-only tmpfs)";
    const std::vector<std::uint8_t> sector = PatternSector(0);
    const SaveFile::CResult saved = SaveFile::WriteSector(folder + QStringLiteral("/C-S000000.sxr"), sector.data(), 512);
    EXPECT_FALSE(saved.ok);
    EXPECT_EQ(saved.cause, SaveFile::kAccessDenied);
    // Empty means that not even a temporary file was created.
    EXPECT_TRUE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

TEST(SaveFileWrite, FullDiskIsReportedAndTheEarlierFileSurvives)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("small"));
    const Fixtures::CTmpfsMount mount(folder.toStdString(), "size=64k");
    if (!mount.IsMounted())
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    const QString path = folder + QStringLiteral("/C-S000000.sxr");
    const std::vector<std::uint8_t> earlier = PatternSector(1);
    // The first save has to happen while there is room; the disk is filled after it, so the second
    // save fails with a file already in place.
    ASSERT_TRUE(SaveFile::WriteSector(path, earlier.data(), 512).ok);
    Fill(folder);
    const std::vector<std::uint8_t> later = PatternSector(2);
    const CMessageCapture log;
    const SaveFile::CResult saved = SaveFile::WriteSector(path, later.data(), 512);
    EXPECT_FALSE(saved.ok);
    EXPECT_EQ(saved.cause, SaveFile::kDiskFull);
    EXPECT_EQ(log.Texts("sectorix.tools"),
              QStringList{QStringLiteral("cannot write %1 at byte 0, 512 bytes: No space left on device (errno 28)").arg(path)});
    // The failed save must not have touched the target: it still holds the earlier pattern,
    // neither cut short nor mixed with the later one.
    EXPECT_EQ(ReadWholeFile(path), Bytes(earlier));
    QFile::remove(folder + QStringLiteral("/filler"));
    const QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left, QStringList{QStringLiteral("C-S000000.sxr")});  // no temporary file left behind
}

class SaveFileTest : public CToolViewTest
{
protected:
    void SetUp() override
    {
        CToolViewTest::SetUp();
        // An ASSERT that fails inside OpenView ends that method and not SetUp, so the failure is
        // asked for before m_view is used.
        OpenView({0, 100}, 0);
        if (HasFatalFailure())
            return;
        m_pAction = m_view->ToolAction(CViewDisk::kSaveSelector);
        ASSERT_TRUE(m_pAction);
        m_pSelector = CTemplateDialog::Control(m_view, CViewDisk::kSaveSelector);
        ASSERT_TRUE(m_pSelector && m_pSelector->isEnabled());
    }

    // A file dialog step: notes the proposed name, then saves into `path` (empty: cancel).
    CModalHand::Step SaveAs(const QString& path)
    {
        // The path is captured by value, because the step runs later, when the argument of SaveAs
        // is gone.
        return [this, path](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_TRUE(dialog);
            // The notes are taken while the dialog is open; the tests check them after Execute has
            // returned.
            m_bSelectorDisabled = !m_pSelector->isEnabled();
            m_strProposed = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
            m_strSuffix = dialog->defaultSuffix();
            m_strFilter = dialog->nameFilters().join(QLatin1Char(';'));
            if (path.isEmpty()) {
                dialog->reject();
                return;
            }
            dialog->selectFile(path);
            // QFileDialog::accept is protected, but the call through the base class is allowed and
            // still reaches it, being virtual.
            static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept checks the name and the overwrite
        };
    }

    CGenericClass* m_pAction = nullptr;
    QWidget* m_pSelector = nullptr;
    // Starts as false, so a test that expects true also fails if the file dialog did not appear.
    bool m_bSelectorDisabled = false;
    QString m_strProposed;
    QString m_strSuffix;
    QString m_strFilter;
};

TEST_F(SaveFileTest, SavesTheSectorAsShownWithItsEditsUnderTheProposedName)
{
    m_view->GoToSector(100);
    m_view->ReadSector(0, 0);
    // The read runs on after ReadSector returns. Typing before it has finished would edit the
    // earlier sector or be overwritten by the new one.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !m_view->IsPending(); }, 20000));
    // Type two digits over the first byte: changed in the view, not on the disk.
    m_view->m_pHexEdit->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(m_view->m_pHexEdit, Qt::Key_Tab);
    QTest::keyClicks(m_view->m_pHexEdit, QStringLiteral("AB"));
    // Taken from the view after the typing. The check that it differs from the pattern on the disk
    // makes the comparison with the file prove that the edit was saved.
    std::vector<std::uint8_t> expected = Shown();
    ASSERT_TRUE(m_view->m_pHexEdit->m_bModified);
    ASSERT_NE(expected, PatternSector(100));

    const QString path = m_dir.filePath(QStringLiteral("saved.sxr"));
    CModalHand hand({SaveAs(path)});
    EXPECT_EQ(m_pAction->Execute(), 0);
    // Sector 100 is 63 + 37, shown as S037 with H01; sector 0 in the cancel test gives
    // S000H00C0000, so the numbers in the name start at 0.
    EXPECT_EQ(m_strProposed, QStringLiteral("2-S037H01C0000.sxr"));
    EXPECT_EQ(m_strSuffix, QStringLiteral("sxr"));
    EXPECT_EQ(m_strFilter, QStringLiteral("Sectorix files (*.sxr)"));
    EXPECT_TRUE(m_bSelectorDisabled);
    EXPECT_TRUE(m_pSelector->isEnabled());
    EXPECT_EQ(ReadWholeFile(path), Bytes(expected));
    EXPECT_EQ(ReadWholeFile(path).size(), 512);
}

TEST_F(SaveFileTest, CancelWritesNothing)
{
    CModalHand hand({SaveAs(QString())});
    // Cancel and failure both return -1; what tells them apart is the error box, for which this
    // hand has no step.
    EXPECT_EQ(m_pAction->Execute(), -1);
    EXPECT_EQ(m_strProposed, QStringLiteral("2-S000H00C0000.sxr"));
    EXPECT_TRUE(m_pSelector->isEnabled());
    // The listing holds the disk image of the fixture and nothing else.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("disk.img")});
}

TEST_F(SaveFileTest, FailureShowsErrorAndItsCauseWithTheStopIcon)
{
    const QString folder = m_dir.filePath(QStringLiteral("readonly"));
    const CReadOnlyFolder readOnly(folder);
    if (!readOnly.IsReady())
        GTEST_SKIP() << "cannot make a read-only folder here (as root: cannot mount a read-only tmpfs)";
    // The file dialog, then the error box.
    QString boxText;
    QMessageBox::Icon boxIcon = QMessageBox::NoIcon;
    QString boxCaption;
    // Execute blocks while a modal window is open, so the steps are set up before it: the first
    // saves into the read-only folder, the second notes the error box and closes it.
    CModalHand hand({SaveAs(folder + QStringLiteral("/2-S000H00C0000.sxr")), [&](QWidget* modal) {
                         auto* box = qobject_cast<QMessageBox*>(modal);
                         ASSERT_TRUE(box);
                         boxText = box->text();
                         boxIcon = box->icon();
                         boxCaption = box->windowTitle();
                         box->accept();
                     }});
    EXPECT_EQ(m_pAction->Execute(), -1);
    EXPECT_EQ(boxText, QStringLiteral("Error: 5"));
    EXPECT_EQ(boxIcon, QMessageBox::Critical);
    EXPECT_EQ(boxCaption, QCoreApplication::applicationName());
    EXPECT_TRUE(m_pSelector->isEnabled());
    EXPECT_TRUE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

TEST_F(SaveFileTest, SavingOverADeviceNodeShowsTheErrorAfterTheOverwriteYesAndKeepsTheNode)
{
    const QString node = m_dir.filePath(QStringLiteral("save.sxr"));
    ASSERT_TRUE(MakeNode(node));
    struct stat before {};
    ASSERT_EQ(::lstat(QFile::encodeName(node).constData(), &before), 0);
    QString question;
    QString boxText;
    QMessageBox::Icon boxIcon = QMessageBox::NoIcon;
    // Three windows follow one another: the file dialog, its question about replacing the file,
    // and the error box. The save is refused even though the user has agreed to replace the node.
    CModalHand hand({[&](QWidget* modal) {
                         auto* dialog = qobject_cast<QFileDialog*>(modal);
                         ASSERT_TRUE(dialog);
                         dialog->selectFile(node);
                         // Save, as the user presses it: the dialog asks whether to replace the
                         // file. Pressed from the event loop, so that the hand sees the question.
                         QAbstractButton* save = dialog->findChild<QDialogButtonBox*>()->buttons().value(0);
                         ASSERT_TRUE(save);
                         // A direct click would open the question inside this step. Queued, it
                         // runs after the step has returned, and the question becomes the next
                         // window for the hand.
                         QMetaObject::invokeMethod(save, &QAbstractButton::click, Qt::QueuedConnection);
                     },
                     [&](QWidget* modal) {
                         auto* box = qobject_cast<QMessageBox*>(modal);
                         ASSERT_TRUE(box);
                         question = box->text();
                         box->button(QMessageBox::Yes)->click();
                     },
                     [&](QWidget* modal) {
                         auto* box = qobject_cast<QMessageBox*>(modal);
                         ASSERT_TRUE(box);
                         boxText = box->text();
                         boxIcon = box->icon();
                         box->accept();
                     }});
    EXPECT_EQ(m_pAction->Execute(), -1);
    EXPECT_TRUE(question.contains(QStringLiteral("save.sxr"))) << question.toStdString();
    EXPECT_EQ(boxText, QStringLiteral("Error: 5"));
    EXPECT_EQ(boxIcon, QMessageBox::Critical);
    EXPECT_TRUE(IsSameNode(node, before));
    EXPECT_TRUE(m_pSelector->isEnabled());
    // QDir::System makes the node itself appear in the list, and Hidden would show a temporary
    // file whose name begins with a dot.
    EXPECT_EQ(QDir(m_dir.path()).entryList({QStringLiteral("*save*")}, QDir::AllEntries | QDir::Hidden | QDir::System),
              QStringList{QStringLiteral("save.sxr")});  // no temporary file left
}
