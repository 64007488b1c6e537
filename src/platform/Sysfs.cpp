/*
 * Turns the text of sysfs and procfs files into numbers, names and records. ReadText and
 * ReadNumber fetch the bytes and close their descriptor before returning; the parsers work on text
 * they are given and touch no file. ReadMountInfo joins the two: it reads the mount table whole,
 * cuts it into lines and hands each to ParseMountInfoLine, which splits with Fields and converts
 * with ToNumber. Failures come back as nullopt, false or an empty list, and no state is kept
 * between calls.
 */
#include "platform/Sysfs.h"

#include <cerrno>
#include <charconv>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace Sysfs {

// Reads until end of file, since procfs may deliver a file in several pieces. A file longer than
// maxBytes is cut without an error, and an empty file gives an empty string, not nullopt.
std::optional<std::string> ReadText(const std::string& path, std::size_t maxBytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char chunk[4096];
    bool failed = false;
    // The limit is checked before a read, not within it, so the last chunk can overshoot maxBytes;
    // the resize below cuts the excess.
    while (text.size() < maxBytes) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            failed = true;
            break;
        }
        if (got == 0)
            break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    // Text gathered before an error is dropped, so that a caller does not take part of a file for
    // the whole.
    if (failed)
        return std::nullopt;
    if (text.size() > maxBytes)
        text.resize(maxBytes);
    return text;
}

std::optional<std::uint64_t> ReadNumber(const std::string& path)
{
    // Sysfs hands an attribute over in one read; one is enough for a number.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    char text[64];
    ssize_t got;
    do {
        got = ::read(fd, text, sizeof text);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got <= 0)
        return std::nullopt;
    // The buffer has no terminating zero, so the view's length comes from the byte count of the
    // read.
    const std::string trimmed = Trim(std::string_view(text, static_cast<std::size_t>(got)));
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
    // A value beyond 64 bits fails here, as does text that starts with no digit, such as "-1".
    // Text after the digits is accepted: "8:0" gives 8.
    if (ec != std::errc() || end == trimmed.data())
        return std::nullopt;
    return value;
}

std::string Trim(std::string_view text)
{
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

bool Exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

std::vector<std::string> ListDirectory(const std::string& path)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        // The entry's name is only valid until the next readdir, so the vector stores a copy.
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

// Walks both names in step: digit runs are compared as numbers, equal characters are skipped, and
// the first other difference decides. For "loop2" and "loop10" the walk reaches the runs "2" and
// "10"; one digit is fewer than two, so loop2 is less.
bool NaturalLess(std::string_view a, std::string_view b)
{
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t endA = i;
            std::size_t endB = j;
            while (endA < a.size() && isDigit(a[endA]))
                ++endA;
            while (endB < b.size() && isDigit(b[endB]))
                ++endB;
            // Compare by value: strip leading zeros, then the longer run is larger.
            std::string_view runA = a.substr(i, endA - i);
            std::string_view runB = b.substr(j, endB - j);
            // The last digit stays, so "000" becomes "0" and not an empty run. Comparing digits as
            // text keeps runs too long for an integer in order.
            while (runA.size() > 1 && runA.front() == '0')
                runA.remove_prefix(1);
            while (runB.size() > 1 && runB.front() == '0')
                runB.remove_prefix(1);
            if (runA.size() != runB.size())
                return runA.size() < runB.size();
            if (runA != runB)
                return runA < runB;
            // The runs are equal in value but may differ in length ("01" and "1"), so each index
            // moves on by its own run.
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j]) {
            // sdz before sdaa: a shorter alphabetic run sorts first, as the kernel names them.
            std::size_t endA = i;
            std::size_t endB = j;
            while (endA < a.size() && !isDigit(a[endA]))
                ++endA;
            while (endB < b.size() && !isDigit(b[endB]))
                ++endB;
            // Where one name has a digit and the other a letter, the digit's run has length 0 and
            // sorts first: sda1 comes before sdab.
            if (endA - i != endB - j)
                return endA - i < endB - j;
            return a[i] < b[j];
        }
        ++i;
        ++j;
    }
    // At least one name is used up; the one with less left is smaller, so sda precedes sda1. Equal
    // names give 0 < 0, false, as a sort's strict ordering requires.
    return a.size() - i < b.size() - j;
}

std::string ClassBlockDir(std::string_view kernelName)
{
    return "/sys/class/block/" + std::string(kernelName);
}

std::string DevicePath(std::string_view kernelName)
{
    std::string path = "/dev/" + std::string(kernelName);
    // For example "cciss!c0d0" becomes "/dev/cciss/c0d0".
    for (char& c : path)
        if (c == '!')
            c = '/';
    return path;
}

namespace {

// Splits on runs of blanks.
std::vector<std::string_view> Fields(std::string_view line)
{
    // These are views into the line, so they must not outlive its text.
    std::vector<std::string_view> fields;
    std::size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\n'))
            ++pos;
        const std::size_t start = pos;
        while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t' && line[pos] != '\n')
            ++pos;
        // Blanks at the end of a line leave an empty run, which is not a field.
        if (pos > start)
            fields.push_back(line.substr(start, pos - start));
    }
    return fields;
}

// Stricter than ReadNumber: the whole text must be digits, so "12k" and an empty field give
// nothing.
std::optional<std::uint64_t> ToNumber(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// mountinfo writes blank, tab, newline and backslash in paths as \ooo.
std::string DecodeOctalEscapes(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const char a = text[i + 1];
            const char b = text[i + 2];
            const char c = text[i + 3];
            const auto isOctal = [](char d) { return d >= '0' && d <= '7'; };
            if (isOctal(a) && isOctal(b) && isOctal(c)) {
                // Three digits of three bits each make the byte: "\040" gives 4 << 3 = 32, a
                // blank. A backslash without three octal digits after it is copied as it stands.
                decoded.push_back(static_cast<char>(((a - '0') << 6) | ((b - '0') << 3) | (c - '0')));
                i += 3;
                continue;
            }
        }
        decoded.push_back(text[i]);
    }
    return decoded;
}

}  // namespace

std::optional<CBlockStat> ParseBlockStat(std::string_view line)
{
    const auto fields = Fields(line);
    // Newer kernels append more fields; those after the ninth are ignored.
    if (fields.size() < 9)
        return std::nullopt;
    std::uint64_t values[9];
    for (int n = 0; n < 9; ++n) {
        const auto value = ToNumber(fields[n]);
        if (!value)
            return std::nullopt;
        values[n] = *value;
    }
    // values[1] and values[5], the merged requests, must be numbers too but are not kept.
    CBlockStat stat;
    stat.readIos = values[0];
    stat.readSectors = values[2];
    stat.readTicksMs = values[3];
    stat.writeIos = values[4];
    stat.writeSectors = values[6];
    stat.writeTicksMs = values[7];
    stat.inFlight = values[8];
    return stat;
}

std::optional<CMountEntry> ParseMountInfoLine(std::string_view line)
{
    // id parent major:minor root mount-point options [optional fields...] - type source super
    const auto fields = Fields(line);
    // Ten is the least a full line has: six fixed fields, the "-", then type, source and super
    // options.
    if (fields.size() < 10)
        return std::nullopt;
    // The number of optional fields varies, so type and source can only be found relative to the
    // "-", which cannot come before index 6.
    std::size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-")
        ++separator;
    // Also catches a line without a "-", where separator has run up to fields.size().
    if (separator + 2 >= fields.size())
        return std::nullopt;
    const std::string_view device = fields[2];
    const std::size_t colon = device.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const auto major = ToNumber(device.substr(0, colon));
    const auto minor = ToNumber(device.substr(colon + 1));
    if (!major || !minor)
        return std::nullopt;
    CMountEntry entry;
    entry.major = static_cast<std::uint32_t>(*major);
    entry.minor = static_cast<std::uint32_t>(*minor);
    // Paths are decoded only after the split; decoded earlier, a blank in a mount point would
    // break it into two fields.
    entry.root = DecodeOctalEscapes(fields[3]);
    entry.mountPoint = DecodeOctalEscapes(fields[4]);
    entry.fileSystemType = std::string(fields[separator + 1]);
    entry.source = DecodeOctalEscapes(fields[separator + 2]);
    return entry;
}

std::vector<CMountEntry> ReadMountInfo()
{
    std::vector<CMountEntry> entries;
    // The limit is 4 MiB, as the default 64 KiB could cut the table of a system with many mounts.
    const auto text = ReadText("/proc/self/mountinfo", 4 << 20);
    if (!text)
        return entries;
    std::size_t pos = 0;
    while (pos < text->size()) {
        std::size_t end = text->find('\n', pos);
        if (end == std::string::npos)
            end = text->size();
        // A line that does not parse is skipped and the remaining ones are still returned.
        if (auto entry = ParseMountInfoLine(std::string_view(*text).substr(pos, end - pos)))
            entries.push_back(std::move(*entry));
        pos = end + 1;
    }
    return entries;
}

}  // namespace Sysfs
