// Output files that never destroy what was there: what each kind of path is taken for (files,
// links, a folder, a FIFO, a socket, character devices, a loop device of the test's own), and
// the temporary file that replaces the target only on commit, on real files and a full tmpfs.
#include "platform/OutputFile.h"

#include "support/Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using OutputFile::Refusal;
using OutputFile::Replace;

namespace {

// The leading "%PDF" is what makes a file replaceable under Replace::PdfOnly. The tests contrast
// this text with "not a PDF document" and the three bytes "%PD", both of which must be refused as
// NotPdf.
constexpr char kPdf[] = "%PDF-1.4\nold document\n";

void WriteText(const std::string& path, const std::string& text)
{
    // The temporary stream truncates an existing file, writes, and closes at the end of this
    // statement, so the text can be read back on the next line. A failed write is not reported,
    // and the full tmpfs test depends on that.
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    // An empty or missing file gives an empty string, so a comparison with non-empty text also
    // proves that the file exists.
    text << file.rdbuf();
    return text.str();
}

// The names in `folder`, hidden ones included.
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted to let tests compare the
    // whole list with a literal one.
    std::sort(names.begin(), names.end());
    return names;
}

// A listening Unix socket bound at `path`, closed (the node stays) when the guard goes.
class CSocketNode
{
public:
    explicit CSocketNode(const std::string& path) : m_fd(::socket(AF_UNIX, SOCK_STREAM, 0))
    {
        // The zeroed address supplies the terminating NUL, which is why the path must be strictly
        // shorter than sun_path.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() < sizeof(address.sun_path))
            path.copy(address.sun_path, path.size());
        // bind() is what creates the socket node in the file system. Tests assert IsBound() before
        // they rely on the node.
        m_bBound = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~CSocketNode()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool IsBound() const { return m_bBound; }

private:
    int m_fd;
    bool m_bBound = false;
};

}  // namespace

TEST(OutputFile, OnlyMissingFilesAndRegularFilesAreWritableAndOnlyPdfsReplaceable)
{
    const Fixtures::CTempDir dir;
    WriteText(dir.File("old.pdf"), kPdf);
    WriteText(dir.File("disk.img"), "not a PDF document");
    WriteText(dir.File("short.pdf"), "%PD");
    std::filesystem::create_directory(dir.File("folder"));
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    const CSocketNode socket(dir.File("socket"));
    ASSERT_TRUE(socket.IsBound());
    std::filesystem::create_symlink("/dev/null", dir.File("null-link.pdf"));
    // The link's target is never created. The end of the test checks that it still does not exist,
    // so examining the link must not create a file through it.
    std::filesystem::create_symlink(dir.File("nothing"), dir.File("dangling.pdf"));
    std::filesystem::create_symlink(dir.File("folder"), dir.File("folder-link"));
    // The link text is relative, so it has to be resolved against the folder of the link and not
    // the working directory. The table expects the full path of old.pdf as the path to be written.
    std::filesystem::create_symlink("old.pdf", dir.File("pdf-link.pdf"));

    struct Case
    {
        std::string path;
        // The two policies differ only for regular files without a PDF start: disk.img is NotPdf
        // here but None in the next field.
        Refusal asPdf;      // with Replace::PdfOnly
        Refusal asAnyFile;  // with Replace::AnyRegularFile
        // This and the written path are compared only when the PdfOnly examination succeeds. In
        // refused rows such as disk.img they have no effect.
        bool exists;
        std::string written;  // the path written when not refused
    };
    std::vector<Case> cases = {
        {dir.File("new.pdf"), Refusal::None, Refusal::None, false, dir.File("new.pdf")},
        {dir.File("old.pdf"), Refusal::None, Refusal::None, true, dir.File("old.pdf")},
        {dir.File("pdf-link.pdf"), Refusal::None, Refusal::None, true, dir.File("old.pdf")},
        {dir.File("disk.img"), Refusal::NotPdf, Refusal::None, true, dir.File("disk.img")},
        {dir.File("short.pdf"), Refusal::NotPdf, Refusal::None, true, dir.File("short.pdf")},
        {dir.File("folder"), Refusal::NotRegular, Refusal::NotRegular, false, ""},
        {dir.File("folder-link"), Refusal::NotRegular, Refusal::NotRegular, false, ""},
        {dir.File("fifo"), Refusal::NotRegular, Refusal::NotRegular, false, ""},
        {dir.File("socket"), Refusal::NotRegular, Refusal::NotRegular, false, ""},
        {"/dev/null", Refusal::NotRegular, Refusal::NotRegular, false, ""},
        {"/dev/full", Refusal::NotRegular, Refusal::NotRegular, false, ""},
        {dir.File("null-link.pdf"), Refusal::NotRegular, Refusal::NotRegular, false, ""},
        {dir.File("dangling.pdf"), Refusal::NotRegular, Refusal::NotRegular, false, ""},
    };
    // Declared after the folder guard, so the loop device is released before the folder that holds
    // its backing file. Without root only this one row is left out and the rest of the table still
    // runs.
    std::optional<Fixtures::CLoopDevice> loop;
    if (Fixtures::IsRoot()) {
        Fixtures::WritePatternFile(dir.File("backing.img"), 1 << 20);
        std::string why;
        loop = Fixtures::CLoopDevice::Attach(dir.File("backing.img"), "", false, &why);
        ASSERT_TRUE(loop) << why;
        cases.push_back({loop->Path(), Refusal::NotRegular, Refusal::NotRegular, false, ""});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const OutputFile::CTarget pdf = OutputFile::Examine(c.path, Replace::PdfOnly);
        EXPECT_EQ(pdf.result.refusal, c.asPdf);
        EXPECT_EQ(OutputFile::Examine(c.path, Replace::AnyRegularFile).result.refusal, c.asAnyFile);
        // RefuseNonRegular judges the kind of node and not the content, so its expectation comes
        // from the AnyRegularFile column. For disk.img that gives None, although PdfOnly refuses
        // the same file.
        EXPECT_EQ(OutputFile::RefuseNonRegular(c.path).refusal,
                  c.asAnyFile == Refusal::NotRegular ? Refusal::NotRegular : Refusal::None);
        if (pdf.result.Ok()) {
            EXPECT_EQ(pdf.exists, c.exists);
            // Comparing as paths goes component by component, so a doubled separator makes no
            // difference.
            EXPECT_EQ(std::filesystem::path(pdf.path), std::filesystem::path(c.written));
        }
    }
    // Nothing was written: the files hold what they held and every node is still there.
    EXPECT_EQ(ReadText(dir.File("disk.img")), "not a PDF document");
    EXPECT_EQ(ReadText(dir.File("old.pdf")), kPdf);
    EXPECT_TRUE(std::filesystem::is_fifo(dir.File("fifo")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("dangling.pdf")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("nothing")));
    // This path was accepted for writing, yet examining it must not create it.
    EXPECT_FALSE(std::filesystem::exists(dir.File("new.pdf")));
}

TEST(OutputFile, TemporaryReplacesTheTargetOnlyOnCommitKeepingItsModeAndLinks)
{
    const Fixtures::CTempDir dir;
    const std::string target = dir.File("report.pdf");
    WriteText(target, kPdf);
    ::chmod(target.c_str(), 0640);
    std::filesystem::create_symlink("report.pdf", dir.File("latest.pdf"));

    // Abandoned: the target stays, the temporary goes.
    {
        // The inner scope ends without a Commit, so the destructor of the staged file has to
        // remove the temporary.
        int error = 0;
        std::optional<OutputFile::CStagedFile> staged =
            OutputFile::CStagedFile::Create(OutputFile::Examine(target, Replace::PdfOnly), &error);
        ASSERT_TRUE(staged) << std::strerror(error);
        // The temporary must lie in the target's own folder. That keeps both on one file system,
        // which a rename over the target requires.
        EXPECT_EQ(std::filesystem::path(staged->Path()).parent_path(), dir.Path());
        WriteText(staged->Path(), "%PDF-1.4\nabandoned\n");
        EXPECT_EQ(ReadText(target), kPdf);
    }
    // The list is exact and includes hidden names, so a leftover temporary would show under any
    // name.
    EXPECT_EQ(Names(dir.Path().string()), (std::vector<std::string>{"latest.pdf", "report.pdf"}));

    // Committed through the link: the file it names is replaced, the link stays a link.
    int error = 0;
    std::optional<OutputFile::CStagedFile> staged =
        OutputFile::CStagedFile::Create(OutputFile::Examine(dir.File("latest.pdf"), Replace::PdfOnly), &error);
    ASSERT_TRUE(staged) << std::strerror(error);
    WriteText(staged->Path(), "%PDF-1.4\nnew document\n");
    // Commit takes the policy again because the target is judged a second time at this moment, not
    // only when it was examined.
    EXPECT_TRUE(staged->Commit(Replace::PdfOnly).Ok());
    EXPECT_EQ(ReadText(target), "%PDF-1.4\nnew document\n");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("latest.pdf")));
    // Owner read and write plus group read is the 0640 set on the old file, so the replacement
    // must have taken over that mode.
    EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read);
    EXPECT_EQ(Names(dir.Path().string()), (std::vector<std::string>{"latest.pdf", "report.pdf"}));

    // A new file gets the mode any new file gets: 0666 less the umask.
    const mode_t previous = ::umask(027);
    // With a umask of 027 the expected mode is 0666 & ~027 = 0640. The umask belongs to the whole
    // process, so it is changed only around Create and restored before the assertion, which could
    // leave the test early. Commit then runs under the previous umask and must not alter the mode.
    std::optional<OutputFile::CStagedFile> fresh =
        OutputFile::CStagedFile::Create(OutputFile::Examine(dir.File("new.pdf"), Replace::PdfOnly), &error);
    ::umask(previous);
    ASSERT_TRUE(fresh) << std::strerror(error);
    EXPECT_TRUE(fresh->Commit(Replace::PdfOnly).Ok());
    struct stat status {};
    ASSERT_EQ(::stat(dir.File("new.pdf").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640U);
}

TEST(OutputFile, CommitRefusesANodeThatTookTheTargetsPlaceMeanwhile)
{
    const Fixtures::CTempDir dir;
    const std::string target = dir.File("out.pdf");
    int error = 0;
    std::optional<OutputFile::CStagedFile> staged =
        OutputFile::CStagedFile::Create(OutputFile::Examine(target, Replace::PdfOnly), &error);
    ASSERT_TRUE(staged) << std::strerror(error);
    // The target was missing when it was examined, so only a fresh check inside Commit can notice
    // the FIFO.
    ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
    EXPECT_EQ(staged->Commit(Replace::PdfOnly).refusal, Refusal::NotRegular);
    EXPECT_TRUE(std::filesystem::is_fifo(target));
    // The staged object is still alive here, so the refused Commit itself must have removed the
    // temporary, without waiting for the destructor.
    EXPECT_EQ(Names(dir.Path().string()), std::vector<std::string>{"out.pdf"});

    // And a missing folder is the system's error.
    const OutputFile::CTarget nowhere = OutputFile::Examine(dir.File("missing/out.pdf"), Replace::PdfOnly);
    // Examine accepts a path in a missing folder. The failure appears only in Create, so callers
    // must handle both results.
    ASSERT_TRUE(nowhere.result.Ok());
    EXPECT_FALSE(OutputFile::CStagedFile::Create(nowhere, &error));
    EXPECT_EQ(error, ENOENT);
}

TEST(OutputFile, FullFileSystemGivesItsErrorAndLeavesNoTemporary)
{
    const Fixtures::CTempDir dir;
    const std::string folder = dir.File("small");
    // Declared after the temporary folder and before the staged file, so destruction runs staged
    // file, mount, folder.
    const Fixtures::CTmpfsMount mount(folder, "size=64k");
    if (!mount.IsMounted())
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    int error = 0;
    std::optional<OutputFile::CStagedFile> staged =
        OutputFile::CStagedFile::Create(OutputFile::Examine(folder + "/out.pdf", Replace::PdfOnly), &error);
    ASSERT_TRUE(staged) << std::strerror(error);
    // 128 KiB is twice what the 64 KiB mount can hold. WriteText drops the stream error, so
    // WriteErrorAtEnd has to discover the lack of space on its own.
    WriteText(staged->Path(), std::string(128 * 1024, 'x'));  // cut short by the full tmpfs
    EXPECT_EQ(staged->WriteErrorAtEnd(), ENOSPC);
    // The staged file would otherwise live until the end of the test, too late for the check that
    // the folder is empty.
    staged->Discard();
    EXPECT_TRUE(Names(folder).empty());
}
