/*
 * Decides what a drive name refers to (a path, an NBD export or a virtual-disk image) and builds
 * the text shown for it. Named asks the file system first: LooksLikeNbdUri is consulted only when
 * stat fails, and ImageFormatOfHead only for a regular file whose head could be read. The kind
 * stored there later tells DisplayName whether the path must pass through RedactedUri. The
 * functions share no state, and the redaction works on the text alone, without opening anything.
 */
#include "platform/DriveSource.h"

#include "platform/FileDescriptor.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::array<std::string_view, 6> kNbdSchemes{"nbd", "nbds", "nbd+unix", "nbds+unix", "nbd+vsock",
                                                       "nbds+vsock"};
// The head that the magics are read from: VDI keeps its signature at byte 64.
constexpr std::size_t kMagicBytes = 72;
constexpr std::size_t kVdiSignatureOffset = 64;
constexpr std::array<unsigned char, 4> kVdiSignature{0x7F, 0x10, 0xDA, 0xBE};  // 0xBEDA107F, little-endian

// The length test runs before memcmp, so a short head is never read past its end.
bool HeadIs(const unsigned char* head, std::size_t length, std::size_t offset, std::string_view magic)
{
    return length >= offset + magic.size() && std::memcmp(head + offset, magic.data(), magic.size()) == 0;
}

// The lambda takes unsigned char because std::tolower is undefined for negative char values.
std::string Lower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

// Matches words anywhere in the name, in any case: "tls-psk-file" is caught by "psk", and a
// harmless name such as "keyboard" is dropped too.
bool SecretParameter(std::string_view name)
{
    const std::string lower = Lower(name);
    for (const char* word : {"psk", "password", "passwd", "secret", "token", "key"})
        if (lower.find(word) != std::string::npos)
            return true;
    return false;
}

}  // namespace

namespace DriveSource {

bool LooksLikeNbdUri(const std::string& text)
{
    const std::size_t end = text.find("://");
    if (end == std::string::npos)
        return false;
    const std::string scheme = Lower(std::string_view(text).substr(0, end));
    return std::find(kNbdSchemes.begin(), kNbdSchemes.end(), scheme) != kNbdSchemes.end();
}

std::string ImageFormatOfHead(const unsigned char* head, std::size_t length)
{
    // The version is big-endian in bytes 4 to 7, hence the need for 8 bytes: 00 00 00 03 gives 3,
    // so "qcow2". Every version but 1 counts as qcow2.
    if (HeadIs(head, length, 0, "QFI\xFB") && length >= 8) {
        const std::uint32_t version = (std::uint32_t{head[4]} << 24) | (std::uint32_t{head[5]} << 16) |
                                      (std::uint32_t{head[6]} << 8) | head[7];
        return version == 1 ? "qcow" : "qcow2";
    }
    // The explicit length keeps the zero byte in the comparison; built from the literal alone, the
    // view would end after "QED".
    if (HeadIs(head, length, 0, std::string_view("QED\0", 4)))
        return "qed";
    if (HeadIs(head, length, 0, "KDMV") || HeadIs(head, length, 0, "COWD") ||
        HeadIs(head, length, 0, "# Disk DescriptorFile"))
        return "vmdk";
    if (HeadIs(head, length, 0, "vhdxfile"))
        return "vhdx";
    if (length >= kVdiSignatureOffset + kVdiSignature.size() &&
        std::memcmp(head + kVdiSignatureOffset, kVdiSignature.data(), kVdiSignature.size()) == 0)
        return "vdi";
    return {};
}

CDriveSource Named(const std::string& name)
{
    CDriveSource source;
    source.path = name;
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0) {
        if (LooksLikeNbdUri(name))
            source.kind = SourceKind::NbdUri;
        return source;
    }
    // Devices and directories leave here as a Path without being opened.
    if (!S_ISREG(info.st_mode))
        return source;
    // O_NONBLOCK keeps the open from waiting should the name have become a FIFO since the stat. A
    // failed open still yields a Path.
    const CFileDescriptor fd = CFileDescriptor::Open(name, O_RDONLY | O_NONBLOCK);
    if (!fd)
        return source;
    std::array<unsigned char, kMagicBytes> head{};
    ssize_t got = -1;
    do
        got = ::pread(fd.Get(), head.data(), head.size(), 0);
    while (got < 0 && errno == EINTR);
    if (got <= 0)
        return source;
    source.imageFormat = ImageFormatOfHead(head.data(), static_cast<std::size_t>(got));
    if (!source.imageFormat.empty())
        source.kind = SourceKind::DiskImage;
    return source;
}

std::string RedactedUri(const std::string& uri)
{
    const std::size_t schemeEnd = uri.find("://");
    if (schemeEnd == std::string::npos)
        return uri;
    const std::size_t authorityStart = schemeEnd + 3;
    const std::size_t authorityEnd = std::min(uri.find_first_of("/?#", authorityStart), uri.size());
    std::string authority = uri.substr(authorityStart, authorityEnd - authorityStart);
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos)
        authority.erase(0, at + 1);
    std::string redacted = uri.substr(0, authorityStart) + authority;
    const std::size_t queryStart = uri.find('?', authorityEnd);
    const std::size_t fragmentStart = std::min(uri.find('#', authorityEnd), uri.size());
    // A '?' behind the '#' belongs to the fragment, so there is no query to filter.
    if (queryStart == std::string::npos || queryStart > fragmentStart)
        return redacted + uri.substr(authorityEnd);
    redacted += uri.substr(authorityEnd, queryStart - authorityEnd);
    const std::string query = uri.substr(queryStart + 1, fragmentStart - queryStart - 1);
    std::string kept;
    // The last parameter sets begin to size + 1, which ends the loop. "a=1;tls-psk-file=/k&b=2"
    // leaves "a=1&b=2": both separators split, but '&' joins what is kept.
    for (std::size_t begin = 0; begin <= query.size();) {
        std::size_t end = query.find_first_of("&;", begin);
        if (end == std::string::npos)
            end = query.size();
        const std::string_view parameter = std::string_view(query).substr(begin, end - begin);
        const std::string_view parameterName = parameter.substr(0, parameter.find('='));
        if (!parameter.empty() && !SecretParameter(parameterName))
            kept += (kept.empty() ? "" : "&") + std::string(parameter);
        begin = end + 1;
    }
    // When no parameter survives, the '?' goes as well.
    if (!kept.empty())
        redacted += "?" + kept;
    return redacted + uri.substr(fragmentStart);
}

std::string DisplayName(const CDriveSource& source)
{
    return source.kind == SourceKind::NbdUri ? RedactedUri(source.path) : source.path;
}

}  // namespace DriveSource
