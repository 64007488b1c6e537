/*
 * Builds disk images, volumes, loop devices and tmpfs mounts for tests by running shell tools, and
 * reads and writes plain test files directly. Commands go through RunCommand, with file names and
 * script arguments passed through Quote first. The functions that format volumes and partition
 * disks end in MakeFixture, which takes the paths a script prints as its sign of success.
 * CTempDir, CLoopDevice and CTmpfsMount undo in their destructors what they set up, and an empty
 * path marks a loop device object that owns nothing.
 */
#include "support/Fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

#include <sys/wait.h>
#include <unistd.h>

namespace Fixtures {

namespace {

// Where the tests make their temporary files: TMPDIR, or /tmp.
std::string TempBase()
{
    // An empty TMPDIR counts as unset; otherwise the paths built from it would start at the root
    // folder.
    const char* base = std::getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}

}  // namespace

int RunCommand(const std::string& command, std::string* output)
{
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    std::string text;
    char chunk[4096];
    std::size_t got;
    // Read to the end before pclose, so that a command with more output than the pipe holds can
    // finish writing.
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        text.append(chunk, got);
    const int status = ::pclose(pipe);
    if (output)
        *output = text;
    // A command ended by a signal has no exit status and gives -1, as a failed popen does.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Single quotes keep everything literal except the quote itself, which closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'. An empty word becomes '' and so still
// counts as an argument.
std::string Quote(const std::string& word)
{
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

CTempDir::CTempDir()
{
    std::string pattern = TempBase() + "/sectorix-platform-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable string, and the folder's
    // real name is read back from it.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed for " + pattern);
    m_path = pattern;
}

CTempDir::~CTempDir()
{
    // With an error code a failed removal does not throw; an exception leaving the destructor
    // would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::uint8_t PatternByte(std::uint64_t offset)
{
    // Adds 7 per byte, 13 per sector and 29 per run of 256 sectors, and keeps the low eight bits.
    // Offset 513 is byte 1 of sector 1: 7 + 13 + 1 = 21. As 256 * 13 is a multiple of 256, sector
    // 256 would repeat sector 0 without the last term; with it the sector begins with 30 instead
    // of 1.
    const std::uint64_t sector = offset / 512;
    return static_cast<std::uint8_t>((offset % 512) * 7 + sector * 13 + (sector >> 8) * 29 + 1);
}

void WritePatternFile(const std::string& path, std::uint64_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> chunk(1 << 16);
    for (std::uint64_t offset = 0; offset < size;) {
        // The last chunk may be shorter: 70000 bytes go out as 65536 and 4464.
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - offset));
        for (std::size_t n = 0; n < length; ++n)
            chunk[n] = static_cast<char>(PatternByte(offset + n));
        out.write(chunk.data(), static_cast<std::streamsize>(length));
        offset += length;
    }
    // The stream keeps its error state, so this also catches a file that could not be opened.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path, std::uint64_t offset, std::size_t length)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<std::uint8_t> bytes(length);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
    // gcount is what the read delivered: 100 bytes asked for 40 before the end give 40, and a file
    // that cannot be opened gives an empty vector.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

void WriteFileBytes(const std::string& path, std::uint64_t offset, const std::vector<std::uint8_t>& bytes)
{
    // Opening for input as well keeps the existing contents, where output alone would truncate
    // them. A missing file is not created in this mode and ends in the exception below.
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> MakeFixture(const std::string& script, const std::vector<std::string>& arguments,
                                     std::string* why)
{
    std::string command = "bash " + Quote(SECTORIX_SOURCE_DIR "/tests/fixtures/" + script);
    for (const std::string& argument : arguments)
        command += " " + Quote(argument);
    // The scripts print the paths they made on standard output and what went wrong on
    // standard error, which goes to a file of its own.
    std::string errorsPath = TempBase() + "/sectorix-fixture-errors-XXXXXX";
    // mkstemp creates the file and completes its name. Only the name is needed, because the shell
    // opens the file itself.
    const int errorsFd = ::mkstemp(errorsPath.data());
    if (errorsFd < 0) {
        if (why)
            *why = "mkstemp failed for " + errorsPath;
        return {};
    }
    ::close(errorsFd);
    std::string output;
    // The braces keep the 2>&1 that RunCommand appends outside the group. Directly after the
    // redirection to the errors file it would override it, and the script's messages would be
    // taken for paths.
    const int status = RunCommand("{ " + command + " 2>" + Quote(errorsPath) + "; }", &output);
    std::vector<std::string> paths;
    if (status == 0) {
        std::size_t begin = 0;
        // Empty lines are skipped and text after the last line feed is dropped: "a.img\n\nb.img\n"
        // gives a.img and b.img.
        for (std::size_t end; (end = output.find('\n', begin)) != std::string::npos; begin = end + 1)
            if (end > begin)
                paths.push_back(output.substr(begin, end - begin));
    }
    // A script that exits with 0 but prints no path counts as failed too, since callers judge by
    // the empty list.
    if (paths.empty() && why) {
        std::ifstream errors(errorsPath);
        *why = command + ": " + std::string(std::istreambuf_iterator<char>(errors), {}) + output;
    }
    std::filesystem::remove(errorsPath);
    return paths;
}

namespace {

const char* KindOf(Content content)
{
    switch (content) {
    case Content::Ntfs:
        return "ntfs";
    case Content::Fat12:
        return "fat12";
    case Content::Fat16:
        return "fat16";
    case Content::Fat32:
        return "fat32";
    case Content::Ext4:
        return "ext4";
    case Content::Nothing:
        break;
    }
    return "none";
}

// The folder of `path` and its file name, as the scripts take them.
std::pair<std::string, std::string> SplitPath(const std::string& path)
{
    // A bare file name has no parent folder, so "disk.img" gives "." and "disk.img", while
    // "/tmp/a/disk.img" gives "/tmp/a" and "disk.img".
    const std::filesystem::path file(path);
    const std::string folder = file.parent_path().string();
    return {folder.empty() ? "." : folder, file.filename().string()};
}

}  // namespace

bool FormatVolume(const std::string& path, std::uint64_t sizeBytes, Content content,
                  const std::string& label, std::string* why)
{
    const auto [folder, name] = SplitPath(path);
    return !MakeFixture("make-volume.sh", {"-o", name, folder, KindOf(content), std::to_string(sizeBytes), label}, why)
                .empty();
}

namespace {

bool RunMakeDisk(const std::string& path, std::uint64_t sizeBytes, bool existing, TableType table,
                 const std::vector<CPartitionSpec>& partitions, std::string* why)
{
    const auto [folder, name] = SplitPath(path);
    const std::string layoutName = name + ".layout";
    std::vector<std::string> arguments = {"-o", name, "-l", layoutName};
    if (existing)
        arguments.push_back("-e");
    arguments.insert(arguments.end(),
                     {folder, table == TableType::Gpt ? "gpt" : "mbr", std::to_string(sizeBytes)});
    // One argument per partition, in vector order: start 2048, size 20480, type "7", NTFS and
    // label DATA give "2048:20480:7:ntfs:DATA".
    for (const CPartitionSpec& partition : partitions)
        arguments.push_back(std::to_string(partition.startSector) + ":" + std::to_string(partition.sizeSectors) + ":" +
                            partition.type + ":" + KindOf(partition.content) + ":" + partition.label);
    const bool made = !MakeFixture("make-disk.sh", arguments, why).empty();
    // The script has checked the table against `partitions`, which the callers hold.
    std::filesystem::remove(folder + "/" + layoutName);
    return made;
}

}  // namespace

bool MakePartitionedImage(const std::string& path, std::uint64_t sizeBytes, TableType table,
                          const std::vector<CPartitionSpec>& partitions, std::string* why)
{
    return RunMakeDisk(path, sizeBytes, false, table, partitions, why);
}

bool WritePartitionTable(const std::string& path, TableType table, const std::vector<CPartitionSpec>& partitions,
                         std::string* why)
{
    std::error_code error;
    // The size passed on is that of the file as it stands; a missing file is reported here, before
    // the script runs.
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) {
        if (why)
            *why = path + ": " + error.message();
        return false;
    }
    return RunMakeDisk(path, size, true, table, partitions, why);
}

bool UnpackDemoDisk(const std::string& path, std::string* why)
{
    std::string output;
    // The shell creates or truncates `path` before gzip starts, so a file can remain there after a
    // failure.
    if (RunCommand("gzip -dc " + Quote(SECTORIX_SOURCE_DIR "/samples/demo-disk.img.gz") + " > " + Quote(path), &output) == 0)
        return true;
    if (why)
        *why = "cannot unpack the demo disk: " + output;
    return false;
}

bool IsRoot()
{
    return ::geteuid() == 0;
}

namespace {

bool HasPartitions(const std::string& device)
{
    // /dev/loop3 becomes loop3, whose partitions are subfolders of /sys/block/loop3 that hold a
    // file named "partition".
    const std::string name = device.substr(device.rfind('/') + 1);
    std::error_code error;
    // For an unknown device the error code leaves the iterator at its end, so the answer is false
    // and nothing is thrown.
    for (const auto& entry : std::filesystem::directory_iterator("/sys/block/" + name, error))
        if (std::filesystem::exists(entry.path() / "partition"))
            return true;
    return false;
}

// partx -d fails on a partition someone holds open (a drive query of another test): retried.
bool RemovePartitionNodes(const std::string& device)
{
    // What sysfs lists decides, not the exit status of partx. Twenty tries with 50 ms between them
    // add about one second of waiting at most.
    for (int attempt = 0; attempt < 20 && HasPartitions(device); ++attempt) {
        RunCommand("partx -d " + Quote(device));
        if (HasPartitions(device))
            ::usleep(50000);
    }
    return !HasPartitions(device);
}

}  // namespace

std::optional<CLoopDevice> CLoopDevice::Attach(const std::string& file, const std::string& options,
                                               bool partitions, std::string* why)
{
    std::string output;
    // `options` stays unquoted so that the shell splits it into separate words; only the file name
    // is quoted.
    const std::string command = "losetup --find --show " + options + " " + Quote(file);
    if (RunCommand(command, &output) != 0 || output.rfind("/dev/loop", 0) != 0) {
        if (why)
            *why = command + ": " + output;
        return std::nullopt;
    }
    while (!output.empty() && (output.back() == '\n' || output.back() == ' '))
        output.pop_back();
    // From here on `device` owns the loop device, so each early return below detaches it. The line
    // feed had to go first, as the path is used in commands and sysfs names.
    CLoopDevice device(output, partitions);
    // Partitions added by partx outlive a detach when they were busy at the time; a reused loop
    // device may still carry them from its last user.
    if (!RemovePartitionNodes(device.m_path)) {
        if (why)
            *why = device.m_path + " keeps stale partitions";
        return std::nullopt;
    }
    if (partitions) {
        std::string partxOutput;
        if (RunCommand("partx -a " + Quote(device.m_path), &partxOutput) != 0) {
            if (why)
                *why = "partx -a " + device.m_path + ": " + partxOutput;
            return std::nullopt;  // the destructor of `device` detaches it
        }
    }
    // The result is moved out, which empties the path of the local object and keeps its destructor
    // from detaching the device.
    return device;
}

CLoopDevice::CLoopDevice(CLoopDevice&& other) noexcept
    : m_path(std::move(other.m_path)), m_partitions(other.m_partitions)
{
    // A moved-from string has no guaranteed value, so it is cleared explicitly: two objects with
    // the same path would both detach it.
    other.m_path.clear();
}

CLoopDevice& CLoopDevice::operator=(CLoopDevice&& other) noexcept
{
    if (this != &other) {
        // The device held so far is given up before its path is overwritten, or nothing would
        // detach it any more.
        Detach();
        m_path = std::move(other.m_path);
        m_partitions = other.m_partitions;
        other.m_path.clear();
    }
    return *this;
}

CLoopDevice::~CLoopDevice()
{
    Detach();
}

bool CLoopDevice::RemovePartitions()
{
    return !m_path.empty() && Fixtures::RemovePartitionNodes(m_path);
}

void CLoopDevice::Detach()
{
    if (m_path.empty())
        return;
    // Partitions go before the device, since they can outlive it. Failures are ignored and the
    // path is cleared regardless, so a second call does nothing.
    if (m_partitions)
        RemovePartitionNodes(m_path);
    RunCommand("losetup -d " + Quote(m_path));
    m_path.clear();
}

namespace {

// The diskseq of a free loop device name, or nothing when a file backs it or it is unknown.
std::optional<std::string> FreeLoopSequence(const std::string& kernelName)
{
    const std::string dir = "/sys/block/" + kernelName;
    if (std::filesystem::exists(dir + "/loop/backing_file"))
        return std::nullopt;
    // Reading one word drops the line feed. A kernel without this file gives nothing, and the name
    // then never counts as free.
    std::ifstream file(dir + "/diskseq");
    std::string sequence;
    if (!(file >> sequence))
        return std::nullopt;
    return sequence;
}

}  // namespace

// m_sequence is read through the member m_kernelName, which is declared and so initialised first;
// the parameter has been moved from by then.
CFreedLoopName::CFreedLoopName(std::string kernelName)
    : m_kernelName(std::move(kernelName)), m_sequence(FreeLoopSequence(m_kernelName))
{
}

bool CFreedLoopName::StillFree() const
{
    // The first test matters because two empty optionals compare equal, which would make a name
    // that was in use look free.
    return m_sequence && FreeLoopSequence(m_kernelName) == m_sequence;
}

CTmpfsMount::CTmpfsMount(const std::string& folder, const std::string& options) : m_folder(folder)
{
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    // Without root no mount is tried, though the folder is still created. The destructor unmounts
    // only what this command mounted.
    m_mounted = IsRoot() && RunCommand("mount -t tmpfs -o " + Quote(options) + " sectorix-test " + Quote(folder)) == 0;
}

CTmpfsMount::~CTmpfsMount()
{
    // A file the code under test still holds open keeps the mount busy: detached lazily then.
    if (m_mounted && RunCommand("umount " + Quote(m_folder)) != 0)
        RunCommand("umount -l " + Quote(m_folder));
}

}  // namespace Fixtures
