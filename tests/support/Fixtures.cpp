#include "support/Fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

namespace Fixtures {

int RunCommand(const std::string& command, std::string* output)
{
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    std::string text;
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        text.append(chunk, got);
    const int status = ::pclose(pipe);
    if (output)
        *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/sectorix-platform-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed for " + pattern);
    m_path = pattern;
}

CTempDir::~CTempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::uint8_t PatternByte(std::uint64_t offset)
{
    const std::uint64_t sector = offset / 512;
    return static_cast<std::uint8_t>((offset % 512) * 7 + sector * 13 + (sector >> 8) * 29 + 1);
}

void WritePatternFile(const std::string& path, std::uint64_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> chunk(1 << 16);
    for (std::uint64_t offset = 0; offset < size;) {
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - offset));
        for (std::size_t n = 0; n < length; ++n)
            chunk[n] = static_cast<char>(PatternByte(offset + n));
        out.write(chunk.data(), static_cast<std::streamsize>(length));
        offset += length;
    }
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path, std::uint64_t offset, std::size_t length)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<std::uint8_t> bytes(length);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

void WriteFileBytes(const std::string& path, std::uint64_t offset, const std::vector<std::uint8_t>& bytes)
{
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool FormatVolume(const std::string& path, std::uint64_t sizeBytes, Content content,
                  const std::string& label, std::string* why, std::uint64_t hiddenSectors)
{
    std::string command = "truncate -s " + std::to_string(sizeBytes) + " " + Quote(path);
    switch (content) {
    case Content::Nothing:
        break;
    case Content::Ntfs:
        command += " && mkntfs -F -Q -c 4096 -p " + std::to_string(hiddenSectors) + " -H 64 -S 32" +
                   (label.empty() ? "" : " -L " + Quote(label)) + " " + Quote(path);
        break;
    case Content::Fat12:
    case Content::Fat16:
    case Content::Fat32: {
        const char* bits = content == Content::Fat12 ? "12" : content == Content::Fat16 ? "16" : "32";
        // One sector per FAT32 cluster gives mtools enough clusters to take the volume as FAT32.
        command += std::string(" && mkfs.fat -F ") + bits + (content == Content::Fat32 ? " -s 1" : "") +
                   " -h " + std::to_string(hiddenSectors) +
                   (label.empty() ? "" : " -n " + Quote(label)) + " " + Quote(path);
        break;
    }
    }
    std::string output;
    if (RunCommand(command, &output) != 0) {
        if (why)
            *why = command + ": " + output;
        return false;
    }
    return true;
}

bool MakePartitionedImage(const std::string& path, std::uint64_t sizeBytes, const std::string& label,
                          const std::vector<CPartitionSpec>& partitions, std::string* why)
{
    std::string script = "label: " + label + "\n";
    for (const CPartitionSpec& partition : partitions)
        script += "start=" + std::to_string(partition.startSector) + ", size=" +
                  std::to_string(partition.sizeSectors) + ", type=" + partition.type + "\n";
    const std::string scriptPath = path + ".sfdisk";
    {
        std::ofstream out(scriptPath);
        out << script;
    }
    std::string output;
    const std::string command = "truncate -s " + std::to_string(sizeBytes) + " " + Quote(path) +
                                " && sfdisk -q " + Quote(path) + " < " + Quote(scriptPath);
    if (RunCommand(command, &output) != 0) {
        if (why)
            *why = command + ": " + output;
        return false;
    }
    for (const CPartitionSpec& partition : partitions) {
        if (partition.content == Content::Nothing)
            continue;
        const std::string volume = path + ".part";
        if (!FormatVolume(volume, partition.sizeSectors * 512, partition.content, partition.label, why,
                          partition.startSector))
            return false;
        const std::string copy = "dd if=" + Quote(volume) + " of=" + Quote(path) +
                                 " bs=512 seek=" + std::to_string(partition.startSector) +
                                 " conv=notrunc,sparse status=none && rm -f " + Quote(volume);
        if (RunCommand(copy, &output) != 0) {
            if (why)
                *why = copy + ": " + output;
            return false;
        }
    }
    std::filesystem::remove(scriptPath);
    return true;
}

bool IsRoot()
{
    return ::geteuid() == 0;
}

namespace {

bool HasPartitions(const std::string& device)
{
    const std::string name = device.substr(device.rfind('/') + 1);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/block/" + name, error))
        if (std::filesystem::exists(entry.path() / "partition"))
            return true;
    return false;
}

// partx -d fails on a partition someone holds open (a drive query of another test): retried.
bool RemovePartitions(const std::string& device)
{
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
    const std::string command = "losetup --find --show " + options + " " + Quote(file);
    if (RunCommand(command, &output) != 0 || output.rfind("/dev/loop", 0) != 0) {
        if (why)
            *why = command + ": " + output;
        return std::nullopt;
    }
    while (!output.empty() && (output.back() == '\n' || output.back() == ' '))
        output.pop_back();
    CLoopDevice device(output, partitions);
    // Partitions added by partx outlive a detach when they were busy at the time; a reused loop
    // device may still carry them from its last user.
    if (!RemovePartitions(device.m_path)) {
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
    return device;
}

CLoopDevice::CLoopDevice(CLoopDevice&& other) noexcept
    : m_path(std::move(other.m_path)), m_partitions(other.m_partitions)
{
    other.m_path.clear();
}

CLoopDevice& CLoopDevice::operator=(CLoopDevice&& other) noexcept
{
    if (this != &other) {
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

void CLoopDevice::Detach()
{
    if (m_path.empty())
        return;
    if (m_partitions)
        RemovePartitions(m_path);
    RunCommand("losetup -d " + Quote(m_path));
    m_path.clear();
}

}  // namespace Fixtures
