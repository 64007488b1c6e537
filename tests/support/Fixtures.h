// Test fixtures made by the real tools in a temporary folder: images formatted by mkntfs and
// mkfs.fat, tables written by sfdisk, loop devices made by losetup and always detached.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Fixtures {

// Runs a shell command line; returns its exit status and, when asked, its standard output.
int RunCommand(const std::string& command, std::string* output = nullptr);

// Single-quotes a word for the shell.
std::string Quote(const std::string& word);

// A fresh folder under TMPDIR (or /tmp), removed with everything in it on destruction.
class CTempDir
{
public:
    CTempDir();
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;
    const std::filesystem::path& Path() const { return m_path; }
    std::string File(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// The byte at `offset` of a pattern file: every 512-byte sector differs from its neighbours
// and every byte inside a sector differs too.
std::uint8_t PatternByte(std::uint64_t offset);

// Writes a pattern file of `size` bytes.
void WritePatternFile(const std::string& path, std::uint64_t size);

// Bytes [offset, offset + length) of a file read with ordinary buffered I/O (fewer at its end).
std::vector<std::uint8_t> ReadFileBytes(const std::string& path, std::uint64_t offset, std::size_t length);

// Overwrites bytes of an existing file in place.
void WriteFileBytes(const std::string& path, std::uint64_t offset, const std::vector<std::uint8_t>& bytes);

// What a fixture partition holds.
enum class Content { Nothing, Ntfs, Fat12, Fat16, Fat32 };

struct CPartitionSpec
{
    std::uint64_t startSector;   // 512-byte sectors
    std::uint64_t sizeSectors;
    std::string type;            // sfdisk type: "7", "c", "5", or a GPT type GUID
    Content content = Content::Nothing;
    std::string label;
};

// Formats a file of `sizeBytes` with `content` (mkntfs -F -Q with 4096-byte clusters, or
// mkfs.fat -F 12/16/32). Returns false with the tool's output in *why when it fails.
bool FormatVolume(const std::string& path, std::uint64_t sizeBytes, Content content,
                  const std::string& label, std::string* why, std::uint64_t hiddenSectors = 0);

// A disk image of `sizeBytes` with a "dos" or "gpt" table (sfdisk) holding `partitions`; each
// partition is formatted in a file of its own and copied into place.
bool MakePartitionedImage(const std::string& path, std::uint64_t sizeBytes, const std::string& label,
                          const std::vector<CPartitionSpec>& partitions, std::string* why);

// Whether the tests run as root (loop devices).
bool IsRoot();

// A loop device made by the test, detached (partitions first) in every outcome.
class CLoopDevice
{
public:
    // losetup --find --show [options] file; with partitions, partx -a. Nothing, with the reason
    // in *why, when no loop device can be made.
    static std::optional<CLoopDevice> Attach(const std::string& file, const std::string& options,
                                             bool partitions, std::string* why);
    ~CLoopDevice();
    CLoopDevice(CLoopDevice&& other) noexcept;
    CLoopDevice& operator=(CLoopDevice&& other) noexcept;
    CLoopDevice(const CLoopDevice&) = delete;

    const std::string& Path() const { return m_path; }
    std::string KernelName() const { return m_path.substr(m_path.rfind('/') + 1); }
    std::string PartitionPath(int number) const { return m_path + "p" + std::to_string(number); }

    // Detaches now (the destructor then does nothing).
    void Detach();

private:
    CLoopDevice(std::string path, bool partitions) : m_path(std::move(path)), m_partitions(partitions) {}
    std::string m_path;
    bool m_partitions = false;
};

}  // namespace Fixtures
