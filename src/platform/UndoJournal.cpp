/*
 * Keeps a crash-tolerant undo journal of sector writes: for each device identity, a text file of
 * records and marks beside a binary file of the bytes that were overwritten. Begin appends the old
 * bytes, then a record line that points at them, and hands back an id; Mark later appends a line
 * with the outcome for that id. Nothing already stored is rewritten: reading replays the lines in
 * order, drops those whose CRC is wrong, and lets each mark set the state of its record. OldBytes
 * follows a record back to the stored bytes and returns them only when their hash matches. A file
 * lock on the journal serialises the appends to both files.
 */
#include "platform/UndoJournal.h"

#include "platform/FileDescriptor.h"
#include "platform/Sha256.h"
#include "platform/Sysfs.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// Both files of a device share the stem FOLDER/KEY. AllRecords finds the journals by this suffix,
// so changing it hides the ones already written.
constexpr char kJournalSuffix[] = ".journal";
constexpr char kSectorsSuffix[] = ".sectors";
constexpr std::size_t kRecordFields = 16;  // R ... UNDOES, without the CRC
// M, id and state name, again without the CRC.
constexpr std::size_t kMarkFields = 3;

std::uint32_t Crc32(std::string_view text)
{
    return static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

// Fixed width and lower case, because CheckedFields compares the CRC as text: 0x1A gives
// "0000001a", filled from the last digit backwards.
std::string Hex8(std::uint32_t value)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(8, '0');
    for (int i = 7; i >= 0; --i, value >>= 4)
        text[i] = kDigits[value & 0xF];
    return text;
}

// Makes a field free of tabs and line ends, the two separators of the journal. The backslash is
// doubled so that a literal backslash followed by "t" does not come back as a tab.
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

// The inverse of Escape. A backslash before any other character yields that character, which also
// covers the doubled backslash; a lone one at the end of the text is kept.
std::string Unescape(std::string_view text)
{
    if (text.find('\\') == std::string_view::npos)
        return std::string(text);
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

// Keeps empty fields and returns at least one, so fields[0] exists even for an empty line: "a",
// two tabs and "b" give "a", "" and "b". The views point into `line`, whose text must outlive
// them.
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

// Accepts the text only when the number takes up all of it: "12x", " 12", an empty field and a
// value out of range for Number all fail.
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
    // The CRC covers the tab before it as well; CheckedFields has to cut the line at the same
    // place.
    line += Hex8(Crc32(line));
    line += '\n';
    return line;
}

// Reads back what JournalStateName wrote. A new state must be added to this list too, otherwise
// its marks are ignored on reading.
std::optional<JournalState> StateNamed(std::string_view name)
{
    for (JournalState state : {JournalState::NotWritten, JournalState::Written, JournalState::WriteFailed,
                               JournalState::ReadBackDiffers})
        if (name == JournalStateName(state))
            return state;
    return std::nullopt;
}

// A short write carries on with the rest; a write that takes no bytes counts as a failure, so the
// loop cannot spin. After a failure part of the bytes may already be in the file.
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

// The size from fstat only reserves memory; reading goes on until pread returns 0, so a file that
// grew meanwhile is still read to its end.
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

// Creates each missing parent in turn: "/a/b" makes "/a", then "/a/b". Starting at 1 skips the
// leading slash, which would give an empty name. Folders that exist keep their permissions.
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

// Opens, making it readable and writable by its owner alone when it is new.
CFileDescriptor OpenPrivate(const std::string& path)
{
    int fd;
    do {
        // O_APPEND puts each write at the current end of the file, and reading is needed as well
        // because Begin looks for the last record through the same descriptor.
        fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return CFileDescriptor(fd);
}

// An fsync of a file does not guarantee that its name in the folder is on disk; a newly created
// file needs the folder synced too. Returns 0 or the errno.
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
    // Waits until the other holder lets go. The lock belongs to the open file description, so two
    // openings exclude each other even within one process. The descriptor is borrowed and must
    // outlive this object.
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

// Whether the journal's last line was cut by a crash (it does not end).
bool EndsCut(int fd, off_t size)
{
    // Starting from a line end makes a failed read count as not cut. An empty file is not cut
    // either.
    char last = '\n';
    return size > 0 && ::pread(fd, &last, 1, size - 1) == 1 && last != '\n';
}

// A whole line with its CRC right: the fields before the CRC.
std::optional<std::vector<std::string_view>> CheckedFields(std::string_view line)
{
    // Escape leaves no tab inside a field, so the last tab is the one in front of the CRC. The
    // returned views point into `line`.
    const std::size_t lastTab = line.rfind('\t');
    if (lastTab == std::string_view::npos || line.substr(lastTab + 1) != Hex8(Crc32(line.substr(0, lastTab + 1))))
        return std::nullopt;
    return SplitTabs(line.substr(0, lastTab));
}

// N of the last whole record line "R KEY-N ...", 0 when there is none. Records are found
// near the end (only their marks follow them), so the file is read from its end, in growing
// pieces, and a long journal is never read whole for a write.
std::optional<std::uint64_t> LastRecordNumber(int fd, off_t size)
{
    // Pieces of 64 KiB, 1 MiB, 16 MiB and so on, each reaching to the end of the file. With a size
    // of 100000 the first starts at 34464 and the second at 0, which is the whole file.
    for (off_t piece = 64 * 1024;; piece *= 16) {
        const off_t from = size > piece ? size - piece : 0;
        std::string text(static_cast<std::size_t>(size - from), '\0');
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t got = ::pread(fd, text.data() + done, text.size() - done, from + static_cast<off_t>(done));
            if (got < 0 && errno == EINTR)
                continue;
            // An end of file before `size` is treated like a read error: going on with a guessed
            // number could give two records the same id.
            if (got <= 0)
                return std::nullopt;
            done += static_cast<std::size_t>(got);
        }
        const std::string_view all(text);
        // Lines that end; the first one of a piece may have begun before it.
        std::size_t end = all.rfind('\n');
        while (end != std::string_view::npos && end > 0) {
            const std::size_t start = all.rfind('\n', end - 1);
            const std::size_t first = start == std::string_view::npos ? 0 : start + 1;
            // The start of this line may lie before the piece, so a larger piece is read instead
            // of judging half a line.
            if (start == std::string_view::npos && from != 0)
                break;
            const std::string_view line = all.substr(first, end - first);
            if (line.size() > 2 && line.substr(0, 2) == "R\t")
                if (const auto fields = CheckedFields(line); fields && fields->size() > 1) {
                    // "KEY-12" gives 12. A line with a wrong CRC or no number after the dash is
                    // passed over and the search goes on to the line before it.
                    const std::string_view id = (*fields)[1];
                    std::uint64_t number = 0;
                    const std::size_t dash = id.rfind('-');
                    if (dash != std::string_view::npos && ParseNumber(id.substr(dash + 1), number))
                        return number;
                }
            if (start == std::string_view::npos)
                break;
            end = start;
        }
        // The whole file has been searched without finding a record; 0 makes Begin number the
        // first one 1.
        if (from == 0)
            return 0;
    }
}

// The indexes follow the order in which Begin writes the fields, f[0] being the "R"; both places
// must change together, along with kRecordFields. The caller has to check the field count first,
// as nothing here does. The state is not part of the line: it comes from the marks.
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

// These texts are stored in the mark lines as well as shown to the user. Rewording one makes
// StateNamed reject the marks already on disk. The last return serves a value outside the
// enumeration.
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
    // The civil date of a day count (H. Hinnant's days_from_civil, inverted), without the
    // C library's locale and time zone machinery: 10,000 lines are printed at once.
    const std::int64_t days = (record.time >= 0 ? record.time : record.time - 86399) / 86400;
    // The day count is rounded down, not towards zero, so this stays within 0 to 86399 before 1970
    // too: time -1 gives day -1 and second 86399, which is 23:59:59 on 1969-12-31.
    const std::int64_t secondOfDay = record.time - days * 86400;
    // Counts days from 1 March of year 0. With years that begin in March the leap day comes last
    // and the month lengths follow one formula. An era is 400 years, or 146097 days.
    const std::int64_t shifted = days + 719468;
    const std::int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const std::int64_t dayOfEra = shifted - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Month 0 is March. Day count 0 gives era 4, yearOfEra 369 and dayOfYear 306, hence monthIndex
    // 10, day 1 and month 1; January and February belong to the next civil year, so the year is
    // 369 + 1600 + 1 = 1970.
    const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const std::int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day),
                  static_cast<long long>(secondOfDay / 3600), static_cast<long long>(secondOfDay / 60 % 60),
                  static_cast<long long>(secondOfDay % 60));
    std::string line;
    line.reserve(record.id.size() + record.path.size() + 200);
    line += record.id;
    line += ' ';
    line += stamp;
    line += ' ';
    line += record.path;
    // The start is shown only when it is not 0, as in PATH+512.
    if (record.firstByte != 0) {
        line += '+';
        line += std::to_string(record.firstByte);
    }
    line += ' ';
    line += std::to_string(record.sector);
    line += ' ';
    // A dash stands in for a missing hash, so that the column does not vanish from the line.
    line += record.shaBefore.empty() ? std::string_view("-") : std::string_view(record.shaBefore);
    line += ' ';
    line += record.shaAfter;
    line += ' ';
    line += JournalStateName(record.state);
    return line;
}

CUndoJournal::CUndoJournal(std::string folder) : m_strFolder(std::move(folder)) {}

// A relative XDG_STATE_HOME is ignored, since it would make the journal depend on the current
// directory. With HOME unset or empty the path starts at the root directory.
std::string CUndoJournal::DefaultFolder()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return std::string(state) + "/sectorix";
    const char* home = std::getenv("HOME");
    return std::string(home && home[0] ? home : "/") + "/.local/state/sectorix";
}

// The first 16 hex digits of the SHA-256 of the identity. That gives a file name of fixed length
// whatever the identity contains, with no slash and no dash; ids are later split at their first
// dash to get the key back.
std::string CUndoJournal::KeyOf(const std::string& identity)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(identity.data());
    return Sha256::Hex({bytes, identity.size()}).substr(0, 16);
}

// Records a write that is about to happen and returns its id for Mark. The caller's id, state and
// bytesAt are replaced here. When shaBefore is set, `before` must hold sectorSize bytes, because
// OldBytes reads back that many. On success the old bytes, the record and the folder entry have
// all been synced, so the sector can be overwritten afterwards.
std::optional<std::string> CUndoJournal::Begin(CJournalRecord record, std::span<const std::uint8_t> before, int* error)
{
    // Reads errno, so it has to be called before anything else can change it; EIO stands in when
    // errno is 0.
    auto fail = [error] {
        if (error)
            *error = errno ? errno : EIO;
        return std::nullopt;
    };
    if (!MakeFolders(m_strFolder))
        return fail();
    const std::string key = KeyOf(record.identity);
    const std::string stem = m_strFolder + "/" + key;
    CFileDescriptor journal = OpenPrivate(stem + kJournalSuffix);
    if (!journal)
        return fail();
    // Held until the return, covering the choice of the number, the offset in the sector file and
    // both appends. Without it two programs could take the same id or the same bytesAt. Declared
    // after `journal`, it is released before that descriptor closes.
    const CJournalLock lock(journal.Get());
    CFileDescriptor sectors = OpenPrivate(stem + kSectorsSuffix);
    if (!sectors)
        return fail();

    struct stat journalInfo{};
    if (::fstat(journal.Get(), &journalInfo) != 0)
        return fail();
    const std::optional<std::uint64_t> last = LastRecordNumber(journal.Get(), journalInfo.st_size);
    if (!last)
        return fail();
    record.id = key + "-" + std::to_string(*last + 1);
    record.state = JournalState::NotWritten;

    struct stat info{};
    if (::fstat(sectors.Get(), &info) != 0)
        return fail();
    // The append lands at the current end, so the size before it is the offset: with sectors of
    // 512 bytes the records get 0, 512, 1024. Bytes left by a Begin that failed later are simply
    // stepped over.
    record.bytesAt = static_cast<std::uint64_t>(info.st_size);
    const std::string_view oldBytes(reinterpret_cast<const char*>(before.data()), before.size());
    // The bytes must reach the disk before the record that refers to them. After a crash in
    // between there are unused bytes, not a record pointing at nothing.
    if (!WriteAll(sectors.Get(), oldBytes) || ::fsync(sectors.Get()) != 0)
        return fail();

    // A line cut by a crash stays a line of its own, which reading skips.
    std::string line = EndsCut(journal.Get(), journalInfo.st_size) ? "\n" : "";
    // The order of the fields is the one ParseRecord expects.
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

// Opens the journal without creating it, so an id whose device has no journal fails. Whether the
// record itself exists is not checked; reading drops a mark without one. With several marks for
// one id the last counts.
bool CUndoJournal::Mark(const std::string& id, JournalState state, int* error)
{
    const std::size_t dash = id.find('-');
    const std::string stem = m_strFolder + "/" + id.substr(0, dash);
    CFileDescriptor journal = CFileDescriptor::Open(stem + kJournalSuffix, O_RDWR | O_APPEND);
    if (journal) {
        const CJournalLock lock(journal.Get());
        struct stat info{};
        // After a cut line the mark starts on a new one; joined to the remainder, it would fail
        // the CRC check and be lost.
        std::string line = ::fstat(journal.Get(), &info) == 0 && EndsCut(journal.Get(), info.st_size) ? "\n" : "";
        line += Line({"M", id, JournalStateName(state)});
        if (WriteAll(journal.Get(), line) && ::fsync(journal.Get()) == 0)
            return true;
    }
    if (error)
        *error = errno ? errno : EIO;
    return false;
}

// Returns the records in the order they were written, each with the state of its latest mark. A
// missing journal and an unreadable one both give an empty list.
std::vector<CJournalRecord> CUndoJournal::ReadJournal(const std::string& key) const
{
    std::vector<CJournalRecord> records;
    CFileDescriptor journal = CFileDescriptor::Open(m_strFolder + "/" + key + kJournalSuffix, O_RDONLY);
    std::string text;
    if (!journal || !ReadWhole(journal.Get(), text))
        return records;
    const std::string_view all(text);
    // About 370 bytes a record with its mark.
    records.reserve(all.size() / 300);
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t end = all.find('\n', at);
        if (end == std::string_view::npos)
            break;  // cut by a crash
        const std::string_view line = all.substr(at, end - at);
        at = end + 1;
        // A damaged line costs only itself: reading resumes after the next line end. The fields
        // are views into `text`, and ParseRecord copies what it keeps.
        const std::optional<std::vector<std::string_view>> checked = CheckedFields(line);
        if (!checked)
            continue;
        const std::vector<std::string_view>& fields = *checked;
        if (fields[0] == "R" && fields.size() == kRecordFields) {
            if (std::optional<CJournalRecord> record = ParseRecord(fields))
                records.push_back(std::move(*record));
        } else if (fields[0] == "M" && fields.size() == kMarkFields) {
            const std::string id = Unescape(fields[1]);
            const std::optional<JournalState> state = StateNamed(fields[2]);
            // Marks follow their record: the newest record is looked at first.
            auto it = std::find_if(records.rbegin(), records.rend(), [&](const CJournalRecord& r) { return r.id == id; });
            // A mark with an unknown state, or one whose record was dropped as damaged, changes
            // nothing.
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
        // The size test also leaves out a file named just ".journal", which would give an empty
        // key.
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        std::vector<CJournalRecord> records = ReadJournal(name.substr(0, name.size() - suffix.size()));
        std::move(records.begin(), records.end(), std::back_inserter(all));
    }
    // Records of the same second are ordered by id, so the result does not depend on the order in
    // which the folder lists the journals.
    std::stable_sort(all.begin(), all.end(), [](const CJournalRecord& a, const CJournalRecord& b) {
        return a.time != b.time ? a.time < b.time : a.id < b.id;
    });
    return all;
}

// The part before the dash becomes a file name, hence the refusal of an id with a slash, which
// could lead out of the folder. The journal of that one device is then read in full.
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

// Gives nothing when no old bytes were recorded (an empty shaBefore), when the sector file is
// missing or ends too early, or when the hash differs. The file is found through the identity, not
// the id.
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
    // The last guard before the bytes can be written back to a device: damaged content, or a wrong
    // offset, is refused here.
    if (Sha256::Hex(bytes) != record.shaBefore)
        return std::nullopt;
    return bytes;
}
