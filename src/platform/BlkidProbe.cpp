#include "platform/BlkidProbe.h"

#include "platform/BootSector.h"
#include "platform/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <blkid/blkid.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace BlkidProbe {

namespace {

// One probe over a window of an open descriptor; frees both.
class CProbe
{
public:
    explicit CProbe(const CDriveSource& source)
    {
        Start(CFileDescriptor::Open(source.path, O_RDONLY | O_NONBLOCK), source.firstByte, source.lengthBytes);
    }
    // A memory file of `drive`'s size holding the areas kept of it.
    explicit CProbe(const CDriveBytes& drive)
    {
        CFileDescriptor memory(::memfd_create("sectorix-probe", MFD_CLOEXEC));
        if (memory && ::ftruncate(memory.Get(), static_cast<off_t>(drive.SizeBytes())) == 0) {
            for (const auto& [offset, bytes] : drive.Kept()) {
                if (::pwrite(memory.Get(), bytes.data(), bytes.size(), static_cast<off_t>(offset)) !=
                    static_cast<ssize_t>(bytes.size())) {
                    m_error = errno ? errno : EIO;
                    return;
                }
            }
        } else {
            m_error = errno ? errno : ENOMEM;
            return;
        }
        Start(std::move(memory), 0, 0);
        if (m_probe)
            blkid_probe_set_sectorsize(m_probe, drive.BlockSize());
    }
    ~CProbe()
    {
        if (m_probe)
            blkid_free_probe(m_probe);
    }
    CProbe(const CProbe&) = delete;
    CProbe& operator=(const CProbe&) = delete;

    blkid_probe Get() const { return m_probe; }
    int OpenError() const { return m_error; }

    std::string Value(const char* name) const
    {
        const char* data = nullptr;
        std::size_t length = 0;
        if (blkid_probe_lookup_value(m_probe, name, &data, &length) != 0 || !data)
            return {};
        std::string value(data, length);
        while (!value.empty() && value.back() == '\0')
            value.pop_back();
        return value;
    }

private:
    void Start(CFileDescriptor fd, std::uint64_t firstByte, std::uint64_t lengthBytes)
    {
        m_fd = std::move(fd);
        if (!m_fd) {
            m_error = errno;
            return;
        }
        m_probe = blkid_new_probe();
        if (!m_probe) {
            m_error = ENOMEM;
            return;
        }
        if (blkid_probe_set_device(m_probe, m_fd.Get(), static_cast<blkid_loff_t>(firstByte),
                                   static_cast<blkid_loff_t>(lengthBytes)) != 0) {
            m_error = errno ? errno : EIO;
            blkid_free_probe(m_probe);
            m_probe = nullptr;
        }
    }

    CFileDescriptor m_fd;
    blkid_probe m_probe = nullptr;
    int m_error = 0;
};

// The entry array a GPT disk keeps before its backup header, as partitioning tools write it
// (128 entries of 128 bytes).
constexpr std::uint64_t kBackupEntryBytes = 16384;

// Whether `head` begins with an MBR holding a GPT's protective entry (type 0xEE).
bool HasProtectiveMbr(std::span<const std::uint8_t> head)
{
    if (head.size() < 512 || head[510] != 0x55 || head[511] != 0xAA)
        return false;
    for (std::size_t entry = 0; entry < 4; ++entry)
        if (head[0x1BE + 16 * entry + 4] == 0xEE)
            return true;
    return false;
}

CQueryError Failure(const CDriveSource& source, int errorNumber, const char* step)
{
    return CQueryError{errorNumber, source.firstByte, source.path + ": " + step};
}

CQueryResult<CFileSystem> FileSystemOf(CProbe& probe, const CDriveSource& source)
{
    if (!probe.Get())
        return Failure(source, probe.OpenError(), "file-system probe");
    blkid_probe_enable_partitions(probe.Get(), 0);
    blkid_probe_enable_superblocks(probe.Get(), 1);
    blkid_probe_set_superblocks_flags(probe.Get(), BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID |
                                                       BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION |
                                                       BLKID_SUBLKS_USAGE);
    errno = 0;
    int outcome = blkid_do_safeprobe(probe.Get());
    if (outcome == -2) {
        // Several signatures (left over by an earlier format): the first one found wins, as
        // the mount tools do with an explicit type.
        blkid_reset_probe(probe.Get());
        outcome = blkid_do_probe(probe.Get());
    }
    if (outcome < 0)
        return Failure(source, errno ? errno : EIO, "file-system probe");
    CFileSystem result;
    result.type = outcome == 0 ? probe.Value("TYPE") : std::string();
    if (result.type.empty())
        return Failure(source, 0, "no file system recognised");
    result.version = probe.Value("VERSION");
    result.label = probe.Value("LABEL");
    result.uuid = probe.Value("UUID");
    result.usage = probe.Value("USAGE");
    return result;
}

CQueryResult<std::vector<CTableEntry>> TableOf(CProbe& probe, const CDriveSource& source)
{
    if (!probe.Get())
        return Failure(source, probe.OpenError(), "partition table");
    blkid_probe_enable_superblocks(probe.Get(), 0);
    blkid_probe_enable_partitions(probe.Get(), 1);
    errno = 0;
    blkid_partlist list = blkid_probe_get_partitions(probe.Get());
    if (!list)
        return Failure(source, errno == EIO ? EIO : 0, "no partition table");
    const int count = blkid_partlist_numof_partitions(list);
    if (count <= 0)
        return Failure(source, 0, "no partition table");
    std::vector<CTableEntry> entries;
    for (int n = 0; n < count; ++n) {
        blkid_partition partition = blkid_partlist_get_partition(list, n);
        if (!partition)
            continue;
        CTableEntry entry;
        entry.number = blkid_partition_get_partno(partition);
        // libblkid counts in 512-byte units whatever the sector size.
        entry.startBytes = static_cast<std::uint64_t>(blkid_partition_get_start(partition)) * 512;
        entry.lengthBytes = static_cast<std::uint64_t>(blkid_partition_get_size(partition)) * 512;
        entry.extended = blkid_partition_is_extended(partition) != 0;
        const blkid_parttable table = blkid_partition_get_table(partition);
        const char* tableType = table ? blkid_parttable_get_type(table) : nullptr;
        entry.gpt = tableType && std::strcmp(tableType, "gpt") == 0;
        const unsigned long long flags = blkid_partition_get_flags(partition);
        if (entry.gpt) {
            const char* guid = blkid_partition_get_type_string(partition);
            entry.typeGuid = guid ? guid : "";
            entry.bootable = (flags & (1ull << 2)) != 0;  // legacy BIOS bootable attribute
        } else {
            entry.mbrType = static_cast<std::uint8_t>(blkid_partition_get_type(partition));
            entry.bootable = (flags & 0x80) != 0;        // MBR boot indicator
        }
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(),
              [](const CTableEntry& a, const CTableEntry& b) { return a.number < b.number; });
    return entries;
}

}  // namespace

CQueryResult<CFileSystem> ProbeFileSystem(const CDriveSource& source)
{
    CProbe probe(source);
    return FileSystemOf(probe, source);
}

CQueryResult<std::vector<CTableEntry>> ProbePartitionTable(const CDriveSource& source)
{
    CProbe probe(source);
    return TableOf(probe, source);
}

CQueryResult<CFileSystem> ProbeFileSystem(CDriveBytes& drive)
{
    const auto head = drive.Head();
    if (!head)
        return head.Error();
    for (const BootSector::CArea& area : BootSector::NameAreas(*head))
        if (area.offset < drive.SizeBytes())
            (void)drive.Bytes(area.offset, area.length);  // an area that cannot be read reads as zeros
    CProbe probe(drive);
    CQueryResult<CFileSystem> found = FileSystemOf(probe, drive.Source());
    if (found || found.Error().errorNumber != 0)
        return found;
    return ProbeFileSystem(drive.Source());
}

CQueryResult<std::vector<CTableEntry>> ProbePartitionTable(CDriveBytes& drive)
{
    const auto head = drive.Head();
    if (!head)
        return head.Error();
    // A GPT disk keeps a backup of its header in its last sector, its entries just before it:
    // with them kept too, libblkid falls back on the backup when the primary copy is damaged,
    // as it (and the kernel) do on the device itself.
    if (HasProtectiveMbr(*head)) {
        const std::uint64_t tail = kBackupEntryBytes + drive.BlockSize();
        if (drive.SizeBytes() > tail)
            (void)drive.Bytes(drive.SizeBytes() - tail, tail);  // a tail that cannot be read reads as zeros
    }
    CProbe probe(drive);
    CQueryResult<std::vector<CTableEntry>> table = TableOf(probe, drive.Source());
    if (table && std::any_of(table->begin(), table->end(), [](const CTableEntry& entry) { return entry.extended; }))
        return ProbePartitionTable(drive.Source());
    return table;
}

}  // namespace BlkidProbe
