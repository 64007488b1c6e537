// Test fixtures made by the real tools in a temporary folder: volumes and partitioned images
// made by the scripts of tests/fixtures (the one image builder of the tests), loop devices
// made by losetup and always detached, small tmpfs mounts, the root check.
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

// Runs the fixture script tests/fixtures/SCRIPT with `arguments`; returns the paths it
// printed, the image first, or nothing, with the script's errors in *why, when it fails.
std::vector<std::string> MakeFixture(const std::string& script, const std::vector<std::string>& arguments,
                                     std::string* why);

// What a fixture volume holds: the kinds of make-volume.sh, with its fixed choices (4096-byte
// NTFS clusters, the FAT volume ID 1234-ABCD, FAT32 with enough clusters to be FAT32).
enum class Content { Nothing, Ntfs, Fat12, Fat16, Fat32, Ext4 };

enum class TableType { Mbr, Gpt };

struct CPartitionSpec
{
    std::uint64_t startSector;   // 512-byte sectors
    std::uint64_t sizeSectors;
    std::string type;            // the MBR type byte in hex ("7", "c", "5"), or a GPT type GUID
    Content content = Content::Nothing;
    std::string label;
};

// A bare volume of `sizeBytes` at `path` with 512-byte sectors, made by
// tests/fixtures/make-volume.sh. Returns false with the script's errors in *why when it fails.
bool FormatVolume(const std::string& path, std::uint64_t sizeBytes, Content content,
                  const std::string& label, std::string* why);

// A disk image of `sizeBytes` at `path` with a partition table holding `partitions` (in the
// order of their numbers), made by tests/fixtures/make-disk.sh; each volume counts its
// partition start as hidden sectors.
bool MakePartitionedImage(const std::string& path, std::uint64_t sizeBytes, TableType table,
                          const std::vector<CPartitionSpec>& partitions, std::string* why);

// The same over the existing file at `path`: its bytes outside the table and the formatted
// volumes stay as they are.
bool WritePartitionTable(const std::string& path, TableType table, const std::vector<CPartitionSpec>& partitions,
                         std::string* why);

// The demo disk of samples/ (an MBR disk with NTFS and FAT volumes) unpacked to `path`. False,
// with gzip's errors in *why, when it fails.
bool UnpackDemoDisk(const std::string& path, std::string* why);

// Whether the tests run as root (loop devices, mounts).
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

    // Removes the partition nodes (partx -d, tried again while a reader holds one open).
    bool RemovePartitions();

private:
    CLoopDevice(std::string path, bool partitions) : m_path(std::move(path)), m_partitions(partitions) {}
    std::string m_path;
    bool m_partitions = false;
};

// A loop device name the test has just freed. Another program may take a freed name at any
// moment, so a check that its drives are gone holds only while StillFree: the name was free
// when this was made and has been neither attached nor detached since (its diskseq, which the
// kernel steps at both, is the same).
class CFreedLoopName
{
public:
    explicit CFreedLoopName(std::string kernelName);
    bool StillFree() const;

private:
    std::string m_kernelName;
    std::optional<std::string> m_sequence;  // nothing when the name was not free
};

// A tmpfs of the test's own on `folder` (made when missing), mounted with `options`
// ("ro,size=64k"), unmounted when the guard goes. Needs root.
class CTmpfsMount
{
public:
    CTmpfsMount(const std::string& folder, const std::string& options);
    ~CTmpfsMount();
    CTmpfsMount(const CTmpfsMount&) = delete;
    CTmpfsMount& operator=(const CTmpfsMount&) = delete;

    bool IsMounted() const { return m_mounted; }

private:
    std::string m_folder;
    bool m_mounted = false;
};

}  // namespace Fixtures
