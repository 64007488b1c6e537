// NBD exports and virtual-disk images as sector sources: what a name stands for, how a URI is
// named for people, and the faults and connections of real servers (nbdkit's file and memory
// plugins with its error, delay, log and multi-conn filters; qemu-nbd over qcow2 images made
// by qemu-img), each started by the test and ended by its process id.
#include "platform/DriveSource.h"
#include "platform/NbdExport.h"
#include "platform/SectorDevice.h"
#include "support/Fixtures.h"
#include "support/NbdDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <unistd.h>

using namespace Fixtures;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kImageBytes = 4ull << 20;

bool HaveQemu()
{
    return RunCommand("command -v qemu-img >/dev/null && command -v qemu-nbd >/dev/null") == 0;
}

std::string ReadText(const std::string& path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

std::string Sha256Of(const std::string& path)
{
    std::string output;
    RunCommand("sha256sum " + Quote(path), &output);
    return output.substr(0, 64);
}

std::size_t Count(const std::string& text, const std::string& word)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++count;
    return count;
}

std::unique_ptr<CSectorDevice> OpenOrFail(const CDriveSource& source, DeviceAccess access)
{
    COpenResult opened = CSectorDevice::Open(source, access);
    EXPECT_TRUE(opened) << DriveSource::DisplayName(source) << ": error " << opened.Error().errorNumber;
    return opened ? std::move(*opened) : nullptr;
}

// Shorter timeouts while a test runs, the defaults afterwards.
struct CShortTimeouts
{
    CShortTimeouts() { NbdExport::SetTimeouts(5s, 700ms); }
    ~CShortTimeouts() { NbdExport::SetTimeouts(30s, 30s); }
};

class NbdServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const auto why = CNbdServer::Unavailable())
            GTEST_SKIP() << *why;
        m_image = m_dir.File("image.bin");
        WritePatternFile(m_image, kImageBytes);
    }

    std::unique_ptr<CNbdServer> Serve(CNbdServer::Setup setup)
    {
        std::string why;
        auto server = CNbdServer::Start(m_dir.Path().string(), setup, &why);
        EXPECT_TRUE(server) << why;
        return server;
    }

    static CDriveSource Export(const CNbdServer& server) { return CDriveSource{server.Uri(), 0, 0, SourceKind::NbdUri}; }

    CTempDir m_dir;
    std::string m_image;
};

}  // namespace

// The rule of what a name stands for: an existing name is a path even when it is spelt as a
// URI; only a name that does not exist and has an NBD scheme is a URI; a regular file is a
// disk image by its magic, never by its name.
TEST(DriveSourceNames, ExistingNamesArePathsAndOnlyMissingNbdNamesAreUris)
{
    CTempDir dir;
    const std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    std::filesystem::create_directories("nbd:");
    WritePatternFile("nbd:/export", 4096);  // the file "nbd://export" names from this folder
    WritePatternFile("disk.qcow2", 4096);   // a raw image, whatever its name says
    const bool qemu = HaveQemu();
    if (qemu)
        RunCommand("qemu-img create -q -f qcow2 image.raw 1M");  // a qcow2, whatever its name says
    const struct
    {
        const char* name;
        SourceKind kind;
        const char* format;
    } cases[] = {
        {"nbd://export", SourceKind::Path, ""},
        {"nbd://localhost/export", SourceKind::NbdUri, ""},
        {"NBDS://host:10809/", SourceKind::NbdUri, ""},
        {"nbd+unix:///?socket=/run/x.sock", SourceKind::NbdUri, ""},
        {"nbds+unix:///e?socket=/s&tls-psk-file=/k", SourceKind::NbdUri, ""},
        {"http://host/disk.img", SourceKind::Path, ""},
        {"nbdx://host/", SourceKind::Path, ""},
        {"missing.img", SourceKind::Path, ""},
        {"disk.qcow2", SourceKind::Path, ""},
        {"nbd:", SourceKind::Path, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CDriveSource source = DriveSource::Named(c.name);
        EXPECT_EQ(source.kind, c.kind);
        EXPECT_EQ(source.path, c.name);
        EXPECT_EQ(source.imageFormat, c.format);
    }
    if (qemu) {
        const CDriveSource image = DriveSource::Named("image.raw");
        EXPECT_EQ(image.kind, SourceKind::DiskImage);
        EXPECT_EQ(image.imageFormat, "qcow2");
    }
    std::filesystem::current_path(old);
}

TEST(DriveSourceNames, VirtualDiskFormatsAreKnownByTheirMagic)
{
    const auto head = [](std::size_t offset, std::string_view magic) {
        std::vector<unsigned char> bytes(512, 0);
        std::copy(magic.begin(), magic.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
        return bytes;
    };
    const struct
    {
        std::vector<unsigned char> head;
        const char* format;
    } cases[] = {
        {head(0, std::string_view("QFI\xFB\0\0\0\3", 8)), "qcow2"},
        {head(0, std::string_view("QFI\xFB\0\0\0\2", 8)), "qcow2"},
        {head(0, std::string_view("QFI\xFB\0\0\0\1", 8)), "qcow"},
        {head(0, std::string_view("QED\0", 4)), "qed"},
        {head(0, "KDMV"), "vmdk"},
        {head(0, "# Disk DescriptorFile\nversion=1\n"), "vmdk"},
        {head(0, "vhdxfile"), "vhdx"},
        {head(64, "\x7F\x10\xDA\xBE"), "vdi"},
        {head(0, "\xEB\x52\x90NTFS    "), ""},
        {head(510, "\x55\xAA"), ""},
        {head(0, "QFI"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(DriveSource::ImageFormatOfHead(c.head.data(), c.head.size()), c.format);
    }
    const std::vector<unsigned char> shortQcow = head(0, "QFI\xFB");
    EXPECT_EQ(DriveSource::ImageFormatOfHead(shortQcow.data(), 4), "") << "a head too short for the version";
}

TEST(DriveSourceNames, UrisAreNamedWithoutUserInformationOrSecrets)
{
    const struct
    {
        const char* uri;
        const char* shown;
    } cases[] = {
        {"nbd://localhost:10809/disk", "nbd://localhost:10809/disk"},
        {"nbds://alice:s3cret@host/disk", "nbds://host/disk"},
        {"nbds://alice@host:10810/", "nbds://host:10810/"},
        {"nbds+unix:///disk?socket=/run/n.sock&tls-psk-file=/home/a/keys.psk", "nbds+unix:///disk?socket=/run/n.sock"},
        {"nbds://host/?tls-psk-file=/k&tls-username=alice", "nbds://host/?tls-username=alice"},
        {"nbds://host/?password=x;socket=/s;api_key=k;TOKEN=t", "nbds://host/?socket=/s"},
        {"nbd://u:p@host/e?secret=1#part", "nbd://host/e#part"},
        {"nbd+unix:///?socket=/tmp/a@b.sock", "nbd+unix:///?socket=/tmp/a@b.sock"},
        {"/images/disk.img", "/images/disk.img"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DriveSource::RedactedUri(c.uri), c.shown) << c.uri;
    EXPECT_EQ(DriveSource::DisplayName(CDriveSource{"nbd://a:b@h/", 0, 0, SourceKind::NbdUri}), "nbd://h/");
    EXPECT_EQ(DriveSource::DisplayName(CDriveSource{"./nbd://a:b@h/", 0, 0}), "./nbd://a:b@h/") << "a path is a path";
}

// A URI never reaches open(2): a file that the URI spells, relative to here, is not read.
TEST_F(NbdServerTest, UriIsNeverOpenedAsAPath)
{
    const std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(m_dir.Path());
    std::filesystem::create_directories("nbd+unix:");
    WritePatternFile("nbd+unix:/x", 4096);
    const COpenResult opened = CSectorDevice::Open(CDriveSource{"nbd+unix:///x", 0, 0, SourceKind::NbdUri}, DeviceAccess::Read);
    EXPECT_FALSE(opened);
    EXPECT_NE(opened.Error().errorNumber, 0);
    std::filesystem::current_path(old);
}

TEST_F(NbdServerTest, ServerErrorsKeepTheirErrnoAndOffset)
{
    CNbdServer::Setup setup;
    setup.filters = {"error"};
    setup.parameters = {"file=" + m_image, "error-pread=EIO", "error-pread-rate=100%"};
    const auto server = Serve(setup);
    ASSERT_TRUE(server);
    const auto device = OpenOrFail(Export(*server), DeviceAccess::Read);
    ASSERT_TRUE(device);
    std::vector<std::uint8_t> buffer(4096, 0xEE);
    const IoResult result = device->Read(123 * 512, buffer);
    EXPECT_EQ(result.error, EIO);
    EXPECT_EQ(result.offset, 123u * 512);
    EXPECT_EQ(result.bytes, 0u);
    EXPECT_FALSE(result.Complete());
}

// A server that stops answering fails the read asked, within the reply timeout, and the
// next read asks once again (and fails again) rather than hanging.
TEST_F(NbdServerTest, SilentServerFailsTheReadAfterTheReplyTimeout)
{
    const CShortTimeouts timeouts;
    CNbdServer::Setup setup;
    setup.filters = {"delay"};
    setup.parameters = {"file=" + m_image, "rdelay=60"};
    const auto server = Serve(setup);
    ASSERT_TRUE(server);
    const auto device = OpenOrFail(Export(*server), DeviceAccess::Read);
    ASSERT_TRUE(device);
    std::vector<std::uint8_t> buffer(512, 0xEE);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto started = std::chrono::steady_clock::now();
        const IoResult result = device->Read(0, buffer);
        EXPECT_EQ(result.error, ETIMEDOUT);
        EXPECT_EQ(result.bytes, 0u);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "bounded by the timeouts, not the server";
    }
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0xEE; }));
}

// A server that goes away fails the reads; once it is back, the next read connects again.
TEST_F(NbdServerTest, ReadAfterTheServerCameBackReconnects)
{
    for (const bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "tcp" : "unix socket");
        CNbdServer::Setup setup;
        setup.parameters = {"file=" + m_image};
        setup.tcp = tcp;
        const auto server = Serve(setup);
        ASSERT_TRUE(server);
        const auto device = OpenOrFail(Export(*server), DeviceAccess::Read);
        ASSERT_TRUE(device);
        std::vector<std::uint8_t> sector(512);
        ASSERT_TRUE(device->Read(512, sector).Complete());
        server->Stop();
        const IoResult failed = device->Read(512, sector);
        EXPECT_NE(failed.error, 0);
        EXPECT_EQ(failed.bytes, 0u);
        std::string why;
        ASSERT_TRUE(server->Restart(&why)) << why;
        std::fill(sector.begin(), sector.end(), 0);
        EXPECT_TRUE(device->Read(1024, sector).Complete());
        EXPECT_TRUE(sector == ReadFileBytes(m_image, 1024, 512));
    }
}

// Parallel readers share the connections the server allows: several where it says
// multi-conn, one otherwise (its commands in flight together); the bytes are right either way.
TEST_F(NbdServerTest, ParallelReadersUseSeveralConnectionsOnlyWhereTheServerAllows)
{
    for (const bool multiConn : {true, false}) {
        SCOPED_TRACE(multiConn ? "multi-conn" : "no multi-conn");
        const std::string log = m_dir.File(multiConn ? "multi.log" : "single.log");
        CNbdServer::Setup setup;
        setup.filters = {"log", "multi-conn"};
        setup.parameters = {"file=" + m_image, "logfile=" + log,
                            multiConn ? "multi-conn-mode=emulate" : "multi-conn-mode=disable"};
        const auto server = Serve(setup);
        ASSERT_TRUE(server);
        const auto device = OpenOrFail(Export(*server), DeviceAccess::Read);
        ASSERT_TRUE(device);
        std::atomic<int> wrong = 0;
        std::vector<std::thread> readers;
        for (int t = 0; t < 8; ++t) {
            readers.emplace_back([&, t] {
                std::vector<std::uint8_t> block(64 << 10);
                for (std::uint64_t offset = static_cast<std::uint64_t>(t) * block.size(); offset < kImageBytes;
                     offset += 8 * block.size()) {
                    const IoResult result = device->Read(offset, block);
                    if (!result.Complete() || block != ReadFileBytes(m_image, offset, block.size()))
                        ++wrong;
                }
            });
        }
        for (std::thread& reader : readers)
            reader.join();
        EXPECT_EQ(wrong, 0);
        const std::size_t connections = Count(ReadText(log), " Connect ");
        if (multiConn)
            EXPECT_GT(connections, 1u) << ReadText(log).substr(0, 2000);
        else
            EXPECT_EQ(connections, 1u) << ReadText(log).substr(0, 2000);
    }
}

TEST_F(NbdServerTest, ReadOnlyExportOpensForReadingOnly)
{
    CNbdServer::Setup setup;
    setup.parameters = {"file=" + m_image};
    setup.readOnly = true;
    const auto server = Serve(setup);
    ASSERT_TRUE(server);
    const COpenResult writer = CSectorDevice::Open(Export(*server), DeviceAccess::ReadWrite);
    EXPECT_FALSE(writer);
    EXPECT_EQ(writer.Error().errorNumber, EROFS);
    EXPECT_TRUE(OpenOrFail(Export(*server), DeviceAccess::Read));
}

// ---------------------------------------------------------------------------------------------
// qcow2 images through qemu-nbd

class Qcow2Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!HaveQemu())
            GTEST_SKIP() << "qemu-img and qemu-nbd are missing (Debian package qemu-utils)";
        m_raw = m_dir.File("disk.raw");
        m_qcow2 = m_dir.File("disk.qcow2");
        WritePatternFile(m_raw, kImageBytes);
        ASSERT_EQ(RunCommand("qemu-img convert -q -f raw -O qcow2 " + Quote(m_raw) + " " + Quote(m_qcow2)), 0);
        m_source = DriveSource::Named(m_qcow2);
        ASSERT_EQ(m_source.kind, SourceKind::DiskImage);
    }

    // The image's guest bytes, converted back to raw by qemu-img.
    std::vector<std::uint8_t> GuestBytes()
    {
        const std::string back = m_dir.File("back.raw");
        std::filesystem::remove(back);
        EXPECT_EQ(RunCommand("qemu-img convert -q -f qcow2 -O raw " + Quote(m_qcow2) + " " + Quote(back)), 0);
        return ReadFileBytes(back, 0, kImageBytes);
    }

    CTempDir m_dir;
    std::string m_raw;
    std::string m_qcow2;
    CDriveSource m_source;
};

// Reading, even through a handle opened for writing, never changes the image file.
TEST_F(Qcow2Test, ReadsShowTheGuestBytesAndLeaveTheFileAsItWas)
{
    const std::string before = Sha256Of(m_qcow2);
    {
        const auto writer = OpenOrFail(m_source, DeviceAccess::ReadWrite);
        const auto reader = OpenOrFail(m_source, DeviceAccess::Read);
        ASSERT_TRUE(writer && reader);
        EXPECT_EQ(reader->SizeBytes(), kImageBytes);
        EXPECT_EQ(reader->LogicalBlockSize(), 512u);
        std::vector<std::uint8_t> all(kImageBytes);
        ASSERT_TRUE(reader->Read(0, all).Complete());
        EXPECT_TRUE(all == ReadFileBytes(m_raw, 0, kImageBytes));
        std::vector<std::uint8_t> sector(512);
        ASSERT_TRUE(writer->Read(4096, sector).Complete());
        EXPECT_TRUE(sector == ReadFileBytes(m_raw, 4096, 512));
    }
    EXPECT_EQ(Sha256Of(m_qcow2), before);
}

// A write changes the sector written, as qemu-img sees the image afterwards, and nothing else;
// a reader opened before the write sees it too.
TEST_F(Qcow2Test, WriteChangesThatSectorAndNothingElse)
{
    const auto reader = OpenOrFail(m_source, DeviceAccess::Read);
    const auto writer = OpenOrFail(m_source, DeviceAccess::ReadWrite);
    ASSERT_TRUE(reader && writer);
    std::vector<std::uint8_t> sector(512);
    ASSERT_TRUE(reader->Read(77 * 512, sector).Complete());
    const std::vector<std::uint8_t> written(512, 0xA5);
    const IoResult result = writer->Write(77 * 512, written);
    ASSERT_TRUE(result.Complete()) << "error " << result.error;
    ASSERT_TRUE(reader->Read(77 * 512, sector).Complete());
    EXPECT_TRUE(sector == written) << "the reader connects again after the write";
    std::vector<std::uint8_t> expected = ReadFileBytes(m_raw, 0, kImageBytes);
    std::copy(written.begin(), written.end(), expected.begin() + 77 * 512);
    EXPECT_TRUE(GuestBytes() == expected);
}

TEST_F(Qcow2Test, MissingQemuNbdIsSaidAsSuch)
{
    const char* path = std::getenv("PATH");
    const std::string saved = path ? path : "";
    const std::string empty = m_dir.File("no-programs");
    std::filesystem::create_directories(empty);
    ::setenv("PATH", empty.c_str(), 1);
    // A fresh image, so that nothing is known of it from an earlier connection.
    const std::string other = m_dir.File("other.qcow2");
    std::filesystem::copy_file(m_qcow2, other);
    const COpenResult device = CSectorDevice::Open(DriveSource::Named(other), DeviceAccess::Read);
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_FALSE(device);
    EXPECT_EQ(device.Error().errorNumber, NbdExport::kNoQemuNbd);
}
