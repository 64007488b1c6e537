#include "tools/owner/OwnerIndex.h"

#include "tools/owner/TskImage.h"

#include <tsk/libtsk.h>

#include <algorithm>
#include <unordered_map>

namespace {

constexpr std::uint32_t kNone = CFileEntry::kNone;
// Blocks between two looks at the cancel flag while the free space is walked.
constexpr std::uint64_t kBlocksPerCancelCheck = 1u << 16;

bool IsDataType(std::uint32_t type)
{
    return type == TSK_FS_ATTR_TYPE_DEFAULT || type == TSK_FS_ATTR_TYPE_NTFS_DATA || type == TSK_FS_ATTR_TYPE_HFS_DATA;
}

// NTFS bytes per record from the boot sector (offset 0x40: clusters per record, or, negative,
// the power of two of its bytes).
std::uint32_t NtfsRecordBytes(TSK_FS_INFO* fs)
{
    char boot[512];
    if (tsk_fs_read(fs, 0, boot, sizeof boot) != static_cast<ssize_t>(sizeof boot))
        return 1024;
    const auto perRecord = static_cast<std::int8_t>(boot[0x40]);
    if (perRecord > 0)
        return static_cast<std::uint32_t>(perRecord) * fs->block_size;
    if (perRecord < 0 && perRecord > -31)
        return 1u << -perRecord;
    return 1024;
}

// The names of the ext reserved inodes that hold data.
std::string ExtReservedName(TSK_INUM_T inode)
{
    switch (inode) {
    case 1: return "$BadBlocks";
    case 7: return "$ResizeInode";
    case 8: return "$Journal";
    default: return "$Inode" + std::to_string(inode);
    }
}

struct CFsCloser
{
    void operator()(TSK_FS_INFO* fs) const { tsk_fs_close(fs); }
};
struct CVsCloser
{
    void operator()(TSK_VS_INFO* vs) const { tsk_vs_close(vs); }
};
struct CFileCloser
{
    void operator()(TSK_FS_FILE* file) const { tsk_fs_file_close(file); }
};

}  // namespace

// One walk of the file systems of a drive, filling its index in.
class COwnerIndex::CWalk
{
public:
    CWalk(COwnerIndex& index, const std::function<bool()>& cancelled) : m_index(index), m_cancelled(cancelled) {}

    bool Cancelled() const { return m_stopped || (m_cancelled && m_cancelled()); }

    // Indexes one file system; false when it was cancelled.
    bool WalkVolume(TSK_FS_INFO* fs, const std::string& prefix)
    {
        m_fs = fs;
        m_filesOfMeta.clear();
        m_directories.clear();
        {
            const std::lock_guard lock(m_index.m_mutex);
            CIndexedVolume volume;
            volume.firstByte = static_cast<std::uint64_t>(fs->offset);
            volume.lengthBytes = static_cast<std::uint64_t>(fs->block_count) * fs->block_size;
            volume.blockSize = fs->block_size;
            volume.type = tsk_fs_type_toname(fs->ftype);
            volume.prefix = prefix;
            m_volume = static_cast<std::uint32_t>(m_index.m_volumes.size());
            m_index.m_volumes.push_back(std::move(volume));
        }
        m_ntfs = TSK_FS_TYPE_ISNTFS(fs->ftype);
        if (m_ntfs) {
            const std::uint32_t recordBytes = NtfsRecordBytes(fs);
            const std::lock_guard lock(m_index.m_mutex);
            m_index.m_volumes[m_volume].recordBytes = recordBytes;
        }

        std::unique_ptr<TSK_FS_FILE, CFileCloser> root(tsk_fs_file_open_meta(fs, nullptr, fs->root_inum));
        CFileEntry rootEntry;
        rootEntry.name = prefix;
        rootEntry.directory = true;
        const std::uint32_t rootIndex = AddEntry(std::move(rootEntry), root.get(), CFileRole::Ordinary);
        {
            const std::lock_guard lock(m_index.m_mutex);
            m_index.m_volumes[m_volume].rootEntry = rootIndex;
        }
        m_directories[""] = rootIndex;

        const auto flags = static_cast<TSK_FS_DIR_WALK_FLAG_ENUM>(TSK_FS_DIR_WALK_FLAG_RECURSE | TSK_FS_DIR_WALK_FLAG_ALLOC
                                                                  | TSK_FS_DIR_WALK_FLAG_UNALLOC);
        tsk_fs_dir_walk(fs, fs->root_inum, flags, &CWalk::OnName, this);
        if (Cancelled())
            return false;
        if (TSK_FS_TYPE_ISEXT(fs->ftype))
            AddExtReserved(rootIndex);
        if (Cancelled())
            return false;
        WalkBlocks();
        return !Cancelled();
    }

private:
    static TSK_WALK_RET_ENUM OnName(TSK_FS_FILE* file, const char* path, void* self)
    {
        auto* walk = static_cast<CWalk*>(self);
        if (walk->Cancelled()) {
            walk->m_stopped = true;
            return TSK_WALK_STOP;
        }
        walk->AddName(file, path ? path : "");
        return TSK_WALK_CONT;
    }

    void AddName(TSK_FS_FILE* file, const std::string& path)
    {
        if (!file->name || !file->name->name || TSK_FS_ISDOT(file->name->name))
            return;
        const auto parent = m_directories.find(path);
        CFileEntry entry;
        entry.name = file->name->name;
        entry.parent = parent == m_directories.end() ? m_index.m_volumes[m_volume].rootEntry : parent->second;
        entry.deleted = (file->name->flags & TSK_FS_NAME_FLAG_UNALLOC) != 0;
        entry.directory = file->name->type == TSK_FS_NAME_TYPE_DIR || file->name->type == TSK_FS_NAME_TYPE_VIRT_DIR
            || (file->meta && TSK_FS_IS_DIR_META(file->meta->type));
        CFileRole role = CFileRole::Ordinary;
        if (file->meta && (file->meta->type == TSK_FS_META_TYPE_VIRT))
            role = CFileRole::Metadata;
        if (m_ntfs && file->meta) {
            const bool atRoot = path.empty();
            if (atRoot && file->meta->addr == 0)
                role = CFileRole::MftTable;
            else if ((atRoot && file->meta->addr < 16 && file->meta->addr != fs_root()) || path.rfind("$Extend/", 0) == 0)
                role = CFileRole::Metadata;
        }
        const std::uint32_t index = AddEntry(std::move(entry), file, role);
        if (m_index.m_entries[index].directory)
            m_directories[path + file->name->name + "/"] = index;
    }

    TSK_INUM_T fs_root() const { return m_fs->root_inum; }

    // Adds the name and, the first time its record is met, the file with its runs.
    std::uint32_t AddEntry(CFileEntry entry, TSK_FS_FILE* file, CFileRole role)
    {
        const TSK_FS_META* meta = file ? file->meta : nullptr;
        if (meta) {
            entry.sizeBytes = meta->size > 0 ? static_cast<std::uint64_t>(meta->size) : 0;
            entry.modified = meta->mtime;
            entry.created = meta->crtime;
        }
        const bool metaAllocated = meta && (meta->flags & TSK_FS_META_FLAG_ALLOC);
        // A deleted name whose record now serves another file says nothing about that file.
        const bool usable = meta && !(entry.deleted && metaAllocated);
        std::uint32_t fileIndex = kNone;
        if (usable) {
            const auto known = m_filesOfMeta.find(meta->addr);
            fileIndex = known != m_filesOfMeta.end() ? known->second : AddFile(file, role, !entry.deleted && metaAllocated);
        }
        entry.file = fileIndex;
        const std::lock_guard lock(m_index.m_mutex);
        const auto index = static_cast<std::uint32_t>(m_index.m_entries.size());
        m_index.m_entries.push_back(std::move(entry));
        if (fileIndex != kNone) {
            if (m_index.m_namesOfFile[fileIndex].empty())
                m_index.m_files[fileIndex].firstEntry = index;
            m_index.m_namesOfFile[fileIndex].push_back(index);
        }
        return index;
    }

    std::uint32_t AddFile(TSK_FS_FILE* file, CFileRole role, bool allocated)
    {
        struct CAttributeRuns
        {
            CIndexedAttribute attribute;
            std::vector<CIndexedRun> runs;
        };
        std::vector<CAttributeRuns> attributes;
        const int count = tsk_fs_file_attr_getsize(file);
        const std::uint64_t volumeStart = m_index.m_volumes[m_volume].firstByte;
        for (int i = 0; i < count; ++i) {
            const TSK_FS_ATTR* attr = tsk_fs_file_attr_get_idx(file, i);
            if (!attr)
                continue;
            CAttributeRuns item;
            item.attribute.type = static_cast<std::uint32_t>(attr->type);
            item.attribute.id = attr->id;
            item.attribute.sizeBytes = attr->size > 0 ? static_cast<std::uint64_t>(attr->size) : 0;
            item.attribute.resident = (attr->flags & TSK_FS_ATTR_RES) != 0;
            if (attr->name && attr->name[0] != '\0' && std::string_view(attr->name) != "N/A")
                item.attribute.name = attr->name;
            if (attr->flags & TSK_FS_ATTR_NONRES) {
                for (const TSK_FS_ATTR_RUN* run = attr->nrd.run; run; run = run->next) {
                    if (run->flags & (TSK_FS_ATTR_RUN_FLAG_FILLER | TSK_FS_ATTR_RUN_FLAG_SPARSE) || run->len == 0)
                        continue;
                    CIndexedRun indexed;
                    indexed.firstByte = volumeStart + static_cast<std::uint64_t>(run->addr) * m_fs->block_size;
                    indexed.lengthBytes = static_cast<std::uint64_t>(run->len) * m_fs->block_size;
                    indexed.fileOffset = static_cast<std::uint64_t>(run->offset) * m_fs->block_size;
                    // Runs that continue one another on the disk are one range.
                    if (!item.runs.empty()) {
                        CIndexedRun& last = item.runs.back();
                        if (last.firstByte + last.lengthBytes == indexed.firstByte
                            && last.fileOffset + last.lengthBytes == indexed.fileOffset) {
                            last.lengthBytes += indexed.lengthBytes;
                            continue;
                        }
                    }
                    item.runs.push_back(indexed);
                }
            }
            attributes.push_back(std::move(item));
        }

        const std::lock_guard lock(m_index.m_mutex);
        const auto fileIndex = static_cast<std::uint32_t>(m_index.m_files.size());
        CIndexedFile indexed;
        indexed.metaAddress = file->meta->addr;
        indexed.volume = m_volume;
        indexed.firstAttribute = static_cast<std::uint32_t>(m_index.m_attributes.size());
        indexed.attributeCount = static_cast<std::uint32_t>(attributes.size());
        indexed.role = role;
        indexed.allocated = allocated;
        for (CAttributeRuns& item : attributes) {
            const auto attributeIndex = static_cast<std::uint32_t>(m_index.m_attributes.size());
            item.attribute.file = fileIndex;
            item.attribute.firstRun = static_cast<std::uint32_t>(m_index.m_runs.size());
            item.attribute.runCount = static_cast<std::uint32_t>(item.runs.size());
            for (CIndexedRun& run : item.runs) {
                run.attribute = attributeIndex;
                m_index.m_runs.push_back(run);
            }
            m_index.m_attributes.push_back(std::move(item.attribute));
        }
        m_index.m_files.push_back(indexed);
        m_index.m_namesOfFile.emplace_back();
        m_filesOfMeta.emplace(indexed.metaAddress, fileIndex);
        if (m_ntfs && allocated) {
            std::vector<std::uint32_t>& records = m_index.m_volumes[m_volume].fileOfRecord;
            if (records.size() <= indexed.metaAddress)
                records.resize(indexed.metaAddress + 1, kNone);
            records[indexed.metaAddress] = fileIndex;
            if (role == CFileRole::MftTable)
                m_index.m_volumes[m_volume].mftFile = fileIndex;
        }
        return fileIndex;
    }

    // The ext journal and the other reserved inodes that hold blocks, which no directory names.
    void AddExtReserved(std::uint32_t rootIndex)
    {
        for (TSK_INUM_T inode = 1; inode < m_fs->first_inum && !Cancelled(); ++inode) {
            if (inode == m_fs->root_inum || m_filesOfMeta.count(inode))
                continue;
            std::unique_ptr<TSK_FS_FILE, CFileCloser> file(tsk_fs_file_open_meta(m_fs, nullptr, inode));
            if (!file || !file->meta || !(file->meta->flags & TSK_FS_META_FLAG_ALLOC) || file->meta->size == 0)
                continue;
            CFileEntry entry;
            entry.name = ExtReservedName(inode);
            entry.parent = rootIndex;
            AddEntry(std::move(entry), file.get(), CFileRole::Metadata);
        }
    }

    static TSK_WALK_RET_ENUM OnBlock(const TSK_FS_BLOCK* block, void* self)
    {
        auto* walk = static_cast<CWalk*>(self);
        if (++walk->m_blocksSeen % kBlocksPerCancelCheck == 0 && walk->Cancelled()) {
            walk->m_stopped = true;
            return TSK_WALK_STOP;
        }
        const bool free = (block->flags & TSK_FS_BLOCK_FLAG_UNALLOC) != 0;
        const bool metadata = !free && (block->flags & TSK_FS_BLOCK_FLAG_META) != 0;
        if (free || metadata)
            walk->AddArea(free ? walk->m_free : walk->m_metadata, static_cast<std::uint64_t>(block->addr));
        return TSK_WALK_CONT;
    }

    void AddArea(std::vector<CArea>& areas, std::uint64_t block)
    {
        const std::uint64_t first = m_index.m_volumes[m_volume].firstByte + block * m_fs->block_size;
        if (!areas.empty() && areas.back().volume == m_volume && areas.back().firstByte + areas.back().lengthBytes == first)
            areas.back().lengthBytes += m_fs->block_size;
        else
            areas.push_back(CArea{first, m_fs->block_size, m_volume});
    }

    // The free blocks and the structures that no file holds (ext inode tables, bitmaps).
    void WalkBlocks()
    {
        const TSK_DADDR_T last = std::min(m_fs->last_block, m_fs->last_block_act);
        const auto flags = static_cast<TSK_FS_BLOCK_WALK_FLAG_ENUM>(
            TSK_FS_BLOCK_WALK_FLAG_ALLOC | TSK_FS_BLOCK_WALK_FLAG_UNALLOC | TSK_FS_BLOCK_WALK_FLAG_META
            | TSK_FS_BLOCK_WALK_FLAG_CONT | TSK_FS_BLOCK_WALK_FLAG_AONLY);
        m_free.clear();
        m_metadata.clear();
        tsk_fs_block_walk(m_fs, m_fs->first_block, last, flags, &CWalk::OnBlock, this);
        const std::lock_guard lock(m_index.m_mutex);
        m_index.m_freeAreas.insert(m_index.m_freeAreas.end(), m_free.begin(), m_free.end());
        m_index.m_metadataAreas.insert(m_index.m_metadataAreas.end(), m_metadata.begin(), m_metadata.end());
    }

    COwnerIndex& m_index;
    const std::function<bool()>& m_cancelled;
    TSK_FS_INFO* m_fs = nullptr;
    std::uint32_t m_volume = 0;
    bool m_ntfs = false;
    bool m_stopped = false;
    std::uint64_t m_blocksSeen = 0;
    std::unordered_map<TSK_INUM_T, std::uint32_t> m_filesOfMeta;
    std::unordered_map<std::string, std::uint32_t> m_directories;  // "dir/sub/" -> its entry
    std::vector<CArea> m_free;
    std::vector<CArea> m_metadata;
};

void COwnerIndex::Fail(std::string reason)
{
    {
        const std::lock_guard lock(m_mutex);
        m_failure = std::move(reason);
    }
    m_state.store(State::Failed, std::memory_order_release);
}

void COwnerIndex::Build(std::shared_ptr<CSectorSource> device, const CDriveSource& source, std::uint64_t sizeBytes, std::uint32_t sectorSize,
                        const std::function<bool()>& cancelled)
{
    m_sectorSize = sectorSize ? sectorSize : 512;
    const auto fail = [this](std::string reason) { Fail(std::move(reason)); };
    TskImage::CImagePtr image(TskImage::Open(std::move(device), source, sizeBytes, m_sectorSize, cancelled));
    if (!image)
        return fail(TskImage::LastError());

    CWalk walk(*this, cancelled);
    std::vector<std::unique_ptr<TSK_FS_INFO, CFsCloser>> systems;
    if (TSK_FS_INFO* fs = tsk_fs_open_img(image.get(), 0, TSK_FS_TYPE_DETECT))
        systems.emplace_back(fs);
    std::unique_ptr<TSK_VS_INFO, CVsCloser> volumes;
    if (systems.empty()) {
        tsk_error_reset();
        volumes.reset(tsk_vs_open(image.get(), 0, TSK_VS_TYPE_DETECT));
        for (TSK_PNUM_T i = 0; volumes && i < volumes->part_count; ++i) {
            const TSK_VS_PART_INFO* part = tsk_vs_part_get(volumes.get(), i);
            if (!part || !(part->flags & TSK_VS_PART_FLAG_ALLOC))
                continue;
            if (TSK_FS_INFO* fs = tsk_fs_open_vol(part, TSK_FS_TYPE_DETECT))
                systems.emplace_back(fs);
            tsk_error_reset();
        }
    }
    if (systems.empty())
        return fail({});
    for (std::size_t i = 0; i < systems.size(); ++i) {
        const std::string prefix = systems.size() > 1 ? "p" + std::to_string(i + 1) + ":" : std::string();
        if (!walk.WalkVolume(systems[i].get(), prefix)) {
            m_state.store(State::Cancelled, std::memory_order_release);
            return;
        }
    }
    Finish();
}

void COwnerIndex::Finish()
{
    const std::lock_guard lock(m_mutex);
    m_byStart.clear();
    for (std::uint32_t i = 0; i < m_runs.size(); ++i)
        if (m_files[m_attributes[m_runs[i].attribute].file].allocated)
            m_byStart.push_back(i);
    std::sort(m_byStart.begin(), m_byStart.end(),
              [this](std::uint32_t a, std::uint32_t b) { return m_runs[a].firstByte < m_runs[b].firstByte; });
    m_maxEnd.resize(m_byStart.size());
    std::uint64_t furthest = 0;
    for (std::size_t i = 0; i < m_byStart.size(); ++i) {
        const CIndexedRun& run = m_runs[m_byStart[i]];
        furthest = std::max(furthest, run.firstByte + run.lengthBytes);
        m_maxEnd[i] = furthest;
    }
    const auto byStart = [](const CArea& a, const CArea& b) { return a.firstByte < b.firstByte; };
    std::sort(m_freeAreas.begin(), m_freeAreas.end(), byStart);
    std::sort(m_metadataAreas.begin(), m_metadataAreas.end(), byStart);
    m_runs.shrink_to_fit();
    m_entries.shrink_to_fit();
    m_state.store(State::Ready, std::memory_order_release);
}

std::string COwnerIndex::FailureText() const
{
    const std::lock_guard lock(m_mutex);
    return m_failure;
}

std::string COwnerIndex::AttributeName(std::uint32_t type, const std::string& name)
{
    std::string text;
    switch (type) {
    case TSK_FS_ATTR_TYPE_DEFAULT:
    case TSK_FS_ATTR_TYPE_NTFS_DATA:
    case TSK_FS_ATTR_TYPE_HFS_DATA: text = "$DATA"; break;
    case TSK_FS_ATTR_TYPE_NTFS_ATTRLIST: text = "$ATTRIBUTE_LIST"; break;
    case TSK_FS_ATTR_TYPE_NTFS_IDXROOT: text = "$INDEX_ROOT"; break;
    case TSK_FS_ATTR_TYPE_NTFS_IDXALLOC: text = "$INDEX_ALLOCATION"; break;
    case TSK_FS_ATTR_TYPE_NTFS_BITMAP: text = "$BITMAP"; break;
    case TSK_FS_ATTR_TYPE_NTFS_REPARSE: text = "$REPARSE_POINT"; break;
    case TSK_FS_ATTR_TYPE_NTFS_EA: text = "$EA"; break;
    case TSK_FS_ATTR_TYPE_NTFS_LOG: text = "$LOGGED_UTILITY_STREAM"; break;
    case TSK_FS_ATTR_TYPE_NTFS_SEC: text = "$SECURITY_DESCRIPTOR"; break;
    case TSK_FS_ATTR_TYPE_UNIX_INDIR: text = "$INDIRECT"; break;
    case TSK_FS_ATTR_TYPE_UNIX_EXTENT: text = "$EXTENTS"; break;
    default: text = "$ATTRIBUTE" + std::to_string(type); break;
    }
    return name.empty() ? text : text + ":" + name;
}

std::string COwnerIndex::PathLocked(std::uint32_t entry) const
{
    std::vector<const std::string*> parts;
    std::string prefix;
    for (std::uint32_t at = entry; at != kNone && at < m_entries.size(); at = m_entries[at].parent) {
        if (m_entries[at].parent == kNone)
            prefix = m_entries[at].name;
        else
            parts.push_back(&m_entries[at].name);
    }
    std::string path = prefix;
    for (auto part = parts.rbegin(); part != parts.rend(); ++part)
        path += "/" + **part;
    return parts.empty() ? path + "/" : path;
}

std::string COwnerIndex::EntryPath(std::uint32_t entry) const
{
    const std::lock_guard lock(m_mutex);
    return PathLocked(entry);
}

std::size_t COwnerIndex::EntryCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_entries.size();
}

CFileEntry COwnerIndex::Entry(std::uint32_t entry) const
{
    const std::lock_guard lock(m_mutex);
    return entry < m_entries.size() ? m_entries[entry] : CFileEntry{};
}

std::size_t COwnerIndex::RunCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_runs.size();
}

std::size_t COwnerIndex::MemoryBytes() const
{
    const std::lock_guard lock(m_mutex);
    std::size_t bytes = m_runs.capacity() * sizeof(CIndexedRun) + m_files.capacity() * sizeof(CIndexedFile)
        + m_entries.capacity() * sizeof(CFileEntry) + m_byStart.capacity() * sizeof(std::uint32_t)
        + m_maxEnd.capacity() * sizeof(std::uint64_t)
        + (m_freeAreas.capacity() + m_metadataAreas.capacity()) * sizeof(CArea)
        + m_namesOfFile.capacity() * sizeof(std::vector<std::uint32_t>);
    for (const CFileEntry& entry : m_entries)
        if (entry.name.capacity() > 15)
            bytes += entry.name.capacity() + 1;
    for (const CIndexedAttribute& attribute : m_attributes)
        bytes += sizeof attribute + (attribute.name.capacity() > 15 ? attribute.name.capacity() + 1 : 0);
    for (const auto& names : m_namesOfFile)
        bytes += names.capacity() * sizeof(std::uint32_t);
    for (const CIndexedVolume& volume : m_volumes)
        bytes += sizeof volume + volume.fileOfRecord.capacity() * sizeof(std::uint32_t);
    return bytes;
}

void COwnerIndex::RecordRangeLocked(const CIndexedVolume& volume, std::uint64_t record,
                                    std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges) const
{
    if (volume.mftFile == kNone || volume.recordBytes == 0)
        return;
    const CIndexedFile& mft = m_files[volume.mftFile];
    const std::uint64_t offset = record * volume.recordBytes;
    for (std::uint32_t a = 0; a < mft.attributeCount; ++a) {
        const CIndexedAttribute& attribute = m_attributes[mft.firstAttribute + a];
        if (attribute.type != TSK_FS_ATTR_TYPE_NTFS_DATA || !attribute.name.empty())
            continue;
        for (std::uint32_t r = 0; r < attribute.runCount; ++r) {
            const CIndexedRun& run = m_runs[attribute.firstRun + r];
            if (offset >= run.fileOffset && offset < run.fileOffset + run.lengthBytes) {
                const std::uint64_t first = run.firstByte + (offset - run.fileOffset);
                ranges.emplace_back(first / m_sectorSize, (first + volume.recordBytes - 1) / m_sectorSize);
                return;
            }
        }
    }
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> COwnerIndex::RangesLocked(const CIndexedFile& file,
                                                                                std::string_view stream,
                                                                                bool directory) const
{
    const CIndexedAttribute* chosen = nullptr;
    for (std::uint32_t a = 0; a < file.attributeCount && !chosen; ++a) {
        const CIndexedAttribute& attribute = m_attributes[file.firstAttribute + a];
        if (IsDataType(attribute.type) && attribute.name == stream)
            chosen = &attribute;
    }
    // A directory's content is its index where it has no data of its own.
    for (std::uint32_t a = 0; a < file.attributeCount && !chosen && directory && stream.empty(); ++a) {
        const CIndexedAttribute& attribute = m_attributes[file.firstAttribute + a];
        if (attribute.type == TSK_FS_ATTR_TYPE_NTFS_IDXALLOC)
            chosen = &attribute;
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    if (!chosen)
        return ranges;
    if (chosen->resident) {
        RecordRangeLocked(m_volumes[file.volume], file.metaAddress, ranges);
        return ranges;
    }
    // The blocks that hold the content, as the file system counts them: the whole last cluster
    // where a block is a cluster, up to the last sector of the content where the file system
    // addresses sectors (FAT).
    const std::uint32_t blockSize = m_volumes[file.volume].blockSize;
    const std::uint64_t contentEnd = (chosen->sizeBytes + blockSize - 1) / blockSize * blockSize;
    for (std::uint32_t r = 0; r < chosen->runCount; ++r) {
        const CIndexedRun& run = m_runs[chosen->firstRun + r];
        if (run.fileOffset >= contentEnd)
            break;
        const std::uint64_t length = std::min(run.lengthBytes, contentEnd - run.fileOffset);
        const std::uint64_t first = run.firstByte / m_sectorSize;
        const std::uint64_t last = (run.firstByte + length - 1) / m_sectorSize;
        if (!ranges.empty() && ranges.back().second + 1 == first)
            ranges.back().second = last;
        else
            ranges.emplace_back(first, last);
    }
    return ranges;
}

std::optional<std::uint64_t> COwnerIndex::FirstSectorLocked(const CIndexedFile& file, bool directory) const
{
    const auto ranges = RangesLocked(file, {}, directory);
    if (!ranges.empty())
        return ranges.front().first;
    // A file without data of its own (an empty file, a small directory) is found at its record.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> record;
    RecordRangeLocked(m_volumes[file.volume], file.metaAddress, record);
    if (!record.empty())
        return record.front().first;
    return std::nullopt;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> COwnerIndex::EntryRanges(std::uint32_t entry,
                                                                               std::string_view stream) const
{
    const std::lock_guard lock(m_mutex);
    if (entry >= m_entries.size() || m_entries[entry].file == kNone)
        return {};
    return RangesLocked(m_files[m_entries[entry].file], stream, m_entries[entry].directory);
}

std::optional<std::uint32_t> COwnerIndex::FindPath(std::string_view path, std::string* stream) const
{
    if (CurrentState() != State::Ready)
        return std::nullopt;
    // "pN:" names the volume on a drive of several.
    std::string prefix;
    if (const auto colon = path.find(':'); colon != std::string_view::npos && path.substr(0, 1) == "p"
        && path.find('/') > colon) {
        prefix = std::string(path.substr(0, colon + 1));
        path.remove_prefix(colon + 1);
    }
    const auto lastSlash = path.rfind('/');
    std::string_view name = lastSlash == std::string_view::npos ? path : path.substr(lastSlash + 1);
    std::string streamName;
    if (const auto colon = name.find(':'); colon != std::string_view::npos) {
        streamName = std::string(name.substr(colon + 1));
        path.remove_suffix(name.size() - colon);
    }
    if (stream)
        *stream = streamName;
    std::vector<std::string_view> parts;
    for (std::size_t at = 0; at <= path.size();) {
        const auto next = std::min(path.find('/', at), path.size());
        if (next > at)
            parts.push_back(path.substr(at, next - at));
        at = next + 1;
    }

    const std::lock_guard lock(m_mutex);
    const CIndexedVolume* volume = nullptr;
    for (const CIndexedVolume& candidate : m_volumes)
        if (candidate.prefix == prefix)
            volume = &candidate;
    if (!volume)
        return std::nullopt;
    // The children of each directory are not kept apart, so the path is matched from its end:
    // each entry of that name whose parents spell the rest, a live one first.
    if (parts.empty())
        return volume->rootEntry;
    std::optional<std::uint32_t> deleted;
    for (std::uint32_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].name != parts.back())
            continue;
        std::uint32_t at = m_entries[i].parent;
        std::size_t depth = parts.size() - 1;
        while (depth > 0 && at != kNone && m_entries[at].parent != kNone && m_entries[at].name == parts[depth - 1]) {
            at = m_entries[at].parent;
            --depth;
        }
        if (depth != 0 || at != volume->rootEntry)
            continue;
        if (!m_entries[i].deleted)
            return i;
        if (!deleted)
            deleted = i;
    }
    return deleted;
}

std::vector<COwner> COwnerIndex::Owners(std::uint64_t sector) const
{
    std::vector<COwner> owners;
    if (CurrentState() != State::Ready)
        return owners;
    const std::uint64_t byte = sector * m_sectorSize;
    const std::lock_guard lock(m_mutex);
    auto after = std::upper_bound(m_byStart.begin(), m_byStart.end(), byte,
                                  [this](std::uint64_t value, std::uint32_t run) { return value < m_runs[run].firstByte; });
    for (auto i = static_cast<std::ptrdiff_t>(after - m_byStart.begin()) - 1; i >= 0 && m_maxEnd[i] > byte; --i) {
        const CIndexedRun& run = m_runs[m_byStart[i]];
        if (byte < run.firstByte || byte >= run.firstByte + run.lengthBytes)
            continue;
        const CIndexedAttribute& attribute = m_attributes[run.attribute];
        const CIndexedFile& file = m_files[attribute.file];
        const CIndexedVolume& volume = m_volumes[file.volume];
        COwner owner;
        owner.attribute = AttributeName(attribute.type, attribute.name);
        owner.attributeType = attribute.type;
        owner.metaAddress = file.metaAddress;
        owner.offset = run.fileOffset + (byte - run.firstByte);
        if (file.role == CFileRole::MftTable && volume.recordBytes) {
            owner.kind = COwner::Kind::MftRecord;
            owner.record = owner.offset / volume.recordBytes;
            const std::uint32_t of = owner.record < volume.fileOfRecord.size() ? volume.fileOfRecord[owner.record] : kNone;
            if (of != kNone) {
                const CIndexedFile& recordFile = m_files[of];
                owner.path = PathLocked(recordFile.firstEntry);
                owner.firstSector = FirstSectorLocked(recordFile, m_entries[recordFile.firstEntry].directory);
            }
            owners.push_back(std::move(owner));
            continue;
        }
        owner.kind = file.role == CFileRole::Metadata ? COwner::Kind::Metadata : COwner::Kind::FileData;
        owner.firstSector = FirstSectorLocked(file, m_entries[file.firstEntry].directory);
        for (const std::uint32_t name : m_namesOfFile[attribute.file]) {
            owner.path = file.role == CFileRole::Metadata ? m_entries[name].name : PathLocked(name);
            owners.push_back(owner);
            if (file.role == CFileRole::Metadata)
                break;
        }
    }
    std::stable_sort(owners.begin(), owners.end(),
                     [](const COwner& a, const COwner& b) { return a.kind == COwner::Kind::FileData && b.kind != a.kind; });
    if (!owners.empty())
        return owners;
    const auto findArea = [byte](const std::vector<CArea>& areas) -> const CArea* {
        auto after = std::upper_bound(areas.begin(), areas.end(), byte,
                                      [](std::uint64_t value, const CArea& area) { return value < area.firstByte; });
        if (after == areas.begin())
            return nullptr;
        --after;
        return byte < after->firstByte + after->lengthBytes ? &*after : nullptr;
    };
    if (const CArea* area = findArea(m_metadataAreas)) {
        COwner owner;
        owner.kind = COwner::Kind::Metadata;
        owner.path = m_volumes[area->volume].type;
        owners.push_back(owner);
    } else if (findArea(m_freeAreas)) {
        owners.push_back(COwner{});
    }
    return owners;
}
