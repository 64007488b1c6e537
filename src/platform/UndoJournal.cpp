#include "platform/UndoJournal.h"

#include "platform/FileDescriptor.h"
#include "platform/Sha256.h"
#include "platform/Sysfs.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kJournalSuffix[] = ".journal";
constexpr char kSectorsSuffix[] = ".sectors";
constexpr std::size_t kRecordFields = 16;  // R ... UNDOES, without the CRC
constexpr std::size_t kMarkFields = 3;

std::uint32_t Crc32(std::string_view text)
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : text)
        crc = table[(crc ^ c) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

std::string Hex8(std::uint32_t value)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(8, '0');
    for (int i = 7; i >= 0; --i, value >>= 4)
        text[i] = kDigits[value & 0xF];
    return text;
}

std::string Escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string Unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += next == 't' ? '\t' : next == 'n' ? '\n' : next;
    }
    return out;
}

std::vector<std::string_view> SplitTabs(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (true) {
        const std::size_t tab = line.find('\t', at);
        fields.push_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
        if (tab == std::string_view::npos)
            return fields;
        at = tab + 1;
    }
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// Joins the fields and appends the CRC field and the line end.
std::string Line(const std::vector<std::string>& fields)
{
    std::string line;
    for (const std::string& field : fields) {
        line += Escape(field);
        line += '\t';
    }
    line += Hex8(Crc32(line));
    line += '\n';
    return line;
}

std::optional<JournalState> StateNamed(std::string_view name)
{
    for (JournalState state : {JournalState::NotWritten, JournalState::Written, JournalState::WriteFailed,
                               JournalState::ReadBackDiffers})
        if (name == JournalStateName(state))
            return state;
    return std::nullopt;
}

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t done = ::write(fd, bytes.data(), bytes.size());
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(done));
    }
    return true;
}

bool ReadWhole(int fd, std::string& text)
{
    text.clear();
    struct stat info{};
    if (::fstat(fd, &info) == 0 && info.st_size > 0)
        text.reserve(static_cast<std::size_t>(info.st_size));
    char chunk[65536];
    while (true) {
        const ssize_t got = ::pread(fd, chunk, sizeof chunk, static_cast<off_t>(text.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        text.append(chunk, static_cast<std::size_t>(got));
    }
}

bool MakeFolders(const std::string& folder)
{
    for (std::size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/')
            continue;
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

int SyncFolder(const std::string& folder)
{
    CFileDescriptor dir = CFileDescriptor::Open(folder, O_RDONLY | O_DIRECTORY);
    if (!dir || ::fsync(dir.Get()) != 0)
        return errno;
    return 0;
}

// An exclusive flock on the journal for the length of one append.
class CJournalLock
{
public:
    explicit CJournalLock(int fd) : m_fd(fd)
    {
        while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~CJournalLock() { ::flock(m_fd, LOCK_UN); }
    CJournalLock(const CJournalLock&) = delete;
    CJournalLock& operator=(const CJournalLock&) = delete;

private:
    int m_fd;
};

std::optional<CJournalRecord> ParseRecord(const std::vector<std::string_view>& f)
{
    CJournalRecord record;
    record.id = Unescape(f[1]);
    record.user = Unescape(f[3]);
    record.identity = Unescape(f[4]);
    record.path = Unescape(f[5]);
    record.drive = Unescape(f[8]);
    record.shaBefore = Unescape(f[12]);
    record.shaAfter = Unescape(f[13]);
    record.undoes = Unescape(f[15]);
    if (!ParseNumber(f[2], record.time) || !ParseNumber(f[6], record.firstByte) ||
        !ParseNumber(f[7], record.lengthBytes) || !ParseNumber(f[9], record.sector) ||
        !ParseNumber(f[10], record.sectorSize) || !ParseNumber(f[11], record.offset) ||
        !ParseNumber(f[14], record.bytesAt))
        return std::nullopt;
    return record;
}

}  // namespace

const char* JournalStateName(JournalState state)
{
    switch (state) {
    case JournalState::NotWritten: return "not written";
    case JournalState::Written: return "written";
    case JournalState::WriteFailed: return "write failed";
    case JournalState::ReadBackDiffers: return "read back differs";
    }
    return "not written";
}

std::string JournalHistoryLine(const CJournalRecord& record)
{
    const std::time_t time = static_cast<std::time_t>(record.time);
    std::tm utc{};
    char stamp[32] = "?";
    if (::gmtime_r(&time, &utc))
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::string drive = record.path;
    if (record.firstByte != 0)
        drive += "+" + std::to_string(record.firstByte);
    return record.id + " " + stamp + " " + drive + " " + std::to_string(record.sector) + " " +
           (record.shaBefore.empty() ? std::string("-") : record.shaBefore) + " " + record.shaAfter + " " +
           JournalStateName(record.state);
}

CUndoJournal::CUndoJournal(std::string folder) : m_strFolder(std::move(folder)) {}

std::string CUndoJournal::DefaultFolder()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return std::string(state) + "/sectorix";
    const char* home = std::getenv("HOME");
    return std::string(home && home[0] ? home : "/") + "/.local/state/sectorix";
}

std::string CUndoJournal::KeyOf(const std::string& identity)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(identity.data());
    return Sha256::Hex({bytes, identity.size()}).substr(0, 16);
}

std::optional<std::string> CUndoJournal::Begin(CJournalRecord record, std::span<const std::uint8_t> before, int* error)
{
    auto fail = [error] {
        if (error)
            *error = errno ? errno : EIO;
        return std::nullopt;
    };
    if (!MakeFolders(m_strFolder))
        return fail();
    const std::string key = KeyOf(record.identity);
    const std::string stem = m_strFolder + "/" + key;
    CFileDescriptor journal = CFileDescriptor::Open(stem + kJournalSuffix, O_RDWR | O_APPEND | O_CREAT);
    if (!journal)
        return fail();
    ::fchmod(journal.Get(), 0600);
    const CJournalLock lock(journal.Get());
    CFileDescriptor sectors = CFileDescriptor::Open(stem + kSectorsSuffix, O_RDWR | O_APPEND | O_CREAT);
    if (!sectors)
        return fail();
    ::fchmod(sectors.Get(), 0600);

    std::string text;
    if (!ReadWhole(journal.Get(), text))
        return fail();
    std::size_t records = 0;
    // Every R line counts, a cut one too: an ID is never given twice.
    for (std::size_t at = 0; at < text.size();) {
        if (text.compare(at, 2, "R\t") == 0)
            ++records;
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    record.id = key + "-" + std::to_string(records + 1);
    record.state = JournalState::NotWritten;

    struct stat info{};
    if (::fstat(sectors.Get(), &info) != 0)
        return fail();
    record.bytesAt = static_cast<std::uint64_t>(info.st_size);
    const std::string_view oldBytes(reinterpret_cast<const char*>(before.data()), before.size());
    if (!WriteAll(sectors.Get(), oldBytes) || ::fsync(sectors.Get()) != 0)
        return fail();

    // A line cut by a crash stays a line of its own, which reading skips.
    std::string line = !text.empty() && text.back() != '\n' ? "\n" : "";
    line += Line({"R", record.id, std::to_string(record.time), record.user, record.identity, record.path,
                  std::to_string(record.firstByte), std::to_string(record.lengthBytes), record.drive,
                  std::to_string(record.sector), std::to_string(record.sectorSize), std::to_string(record.offset),
                  record.shaBefore, record.shaAfter, std::to_string(record.bytesAt), record.undoes});
    if (!WriteAll(journal.Get(), line) || ::fsync(journal.Get()) != 0)
        return fail();
    if (const int folderError = SyncFolder(m_strFolder)) {
        errno = folderError;
        return fail();
    }
    return record.id;
}

bool CUndoJournal::Mark(const std::string& id, JournalState state, int* error)
{
    const std::size_t dash = id.find('-');
    const std::string stem = m_strFolder + "/" + id.substr(0, dash);
    CFileDescriptor journal = CFileDescriptor::Open(stem + kJournalSuffix, O_RDWR | O_APPEND);
    if (journal) {
        const CJournalLock lock(journal.Get());
        // Only the last byte matters: whether a cut line has to be closed first.
        struct stat info{};
        char last = '\n';
        if (::fstat(journal.Get(), &info) == 0 && info.st_size > 0)
            if (::pread(journal.Get(), &last, 1, info.st_size - 1) != 1)
                last = '\n';
        std::string line = last != '\n' ? "\n" : "";
        line += Line({"M", id, JournalStateName(state)});
        if (WriteAll(journal.Get(), line) && ::fsync(journal.Get()) == 0)
            return true;
    }
    if (error)
        *error = errno ? errno : EIO;
    return false;
}

std::vector<CJournalRecord> CUndoJournal::ReadJournal(const std::string& key) const
{
    std::vector<CJournalRecord> records;
    CFileDescriptor journal = CFileDescriptor::Open(m_strFolder + "/" + key + kJournalSuffix, O_RDONLY);
    std::string text;
    if (!journal || !ReadWhole(journal.Get(), text))
        return records;
    const std::string_view all(text);
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t end = all.find('\n', at);
        if (end == std::string_view::npos)
            break;  // cut by a crash
        const std::string_view line = all.substr(at, end - at);
        at = end + 1;
        const std::size_t lastTab = line.rfind('\t');
        if (lastTab == std::string_view::npos || line.substr(lastTab + 1) != Hex8(Crc32(line.substr(0, lastTab + 1))))
            continue;
        const std::vector<std::string_view> fields = SplitTabs(line.substr(0, lastTab));
        if (fields[0] == "R" && fields.size() == kRecordFields) {
            if (std::optional<CJournalRecord> record = ParseRecord(fields))
                records.push_back(std::move(*record));
        } else if (fields[0] == "M" && fields.size() == kMarkFields) {
            const std::string id = Unescape(fields[1]);
            const std::optional<JournalState> state = StateNamed(fields[2]);
            // Marks follow their record: the newest record is looked at first.
            auto it = std::find_if(records.rbegin(), records.rend(), [&](const CJournalRecord& r) { return r.id == id; });
            if (state && it != records.rend())
                it->state = *state;
        }
    }
    return records;
}

std::vector<CJournalRecord> CUndoJournal::RecordsOf(const std::string& identity) const
{
    return ReadJournal(KeyOf(identity));
}

std::vector<CJournalRecord> CUndoJournal::AllRecords() const
{
    std::vector<CJournalRecord> all;
    const std::string_view suffix(kJournalSuffix);
    for (const std::string& name : Sysfs::ListDirectory(m_strFolder)) {
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        std::vector<CJournalRecord> records = ReadJournal(name.substr(0, name.size() - suffix.size()));
        std::move(records.begin(), records.end(), std::back_inserter(all));
    }
    std::stable_sort(all.begin(), all.end(), [](const CJournalRecord& a, const CJournalRecord& b) {
        return a.time != b.time ? a.time < b.time : a.id < b.id;
    });
    return all;
}

std::optional<CJournalRecord> CUndoJournal::Find(const std::string& id) const
{
    const std::size_t dash = id.find('-');
    if (dash == std::string::npos || id.find('/') != std::string::npos)
        return std::nullopt;
    for (CJournalRecord& record : ReadJournal(id.substr(0, dash)))
        if (record.id == id)
            return std::move(record);
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> CUndoJournal::OldBytes(const CJournalRecord& record) const
{
    if (record.shaBefore.empty() || record.sectorSize == 0)
        return std::nullopt;
    CFileDescriptor sectors =
        CFileDescriptor::Open(m_strFolder + "/" + KeyOf(record.identity) + kSectorsSuffix, O_RDONLY);
    if (!sectors)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(record.sectorSize);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::pread(sectors.Get(), bytes.data() + done, bytes.size() - done,
                                    static_cast<off_t>(record.bytesAt + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        done += static_cast<std::size_t>(got);
    }
    if (Sha256::Hex(bytes) != record.shaBefore)
        return std::nullopt;
    return bytes;
}
