// Opens a block device as the sector view does, read-write with a read-only fallback, both
// asking udisks2 when open(2) refuses, and prints what it got:
//   read-write DIRECT|BUFFERED   (then it writes the 512 bytes "SECTORIX" repeated to sector 1)
//   read-only DIRECT|BUFFERED SECTOR0-HEX-PREFIX
//   failed ERRNO-NAME
// With --never-ask first, it opens as enumeration does, without asking udisks2.
// The udisks2 tests run it as another user.
#include "platform/SectorDevice.h"
#include "platform/UDisks.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* ErrnoName(int error)
{
    switch (error) {
    case EACCES: return "EACCES";
    case EPERM: return "EPERM";
    case ECANCELED: return "ECANCELED";
    case EROFS: return "EROFS";
    case ENOENT: return "ENOENT";
    case UDisks::kNoSystemBus: return "NO_SYSTEM_BUS";
    case UDisks::kNoService: return "NO_UDISKS";
    case UDisks::kUnknownDevice: return "UNKNOWN_DEVICE";
    case UDisks::kNotAuthorised: return "NOT_AUTHORISED";
    case UDisks::kNoAgent: return "NO_AGENT";
    default: return "OTHER";
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const bool neverAsk = argc == 3 && std::strcmp(argv[1], "--never-ask") == 0;
    if (argc != 2 && !neverAsk) {
        std::fprintf(stderr, "usage: %s [--never-ask] DEVICE\n", argv[0]);
        return 2;
    }
    const CDriveSource source{argv[argc - 1], 0, 0};
    const AccessFallback fallback = neverAsk ? AccessFallback::None : AccessFallback::AskUdisks;
    COpenResult readWrite = CSectorDevice::Open(source, DeviceAccess::ReadWrite, fallback);
    if (readWrite) {
        const std::unique_ptr<CSectorDevice> device = std::move(*readWrite);
        std::vector<std::uint8_t> marker(512);
        for (std::size_t i = 0; i < marker.size(); ++i)
            marker[i] = static_cast<std::uint8_t>("SECTORIX"[i % 8]);
        const bool written = device->Write(512, marker).Complete();
        std::printf("read-write %s %s\n", device->IsDirect() ? "DIRECT" : "BUFFERED", written ? "written" : "unwritten");
        return 0;
    }
    COpenResult readOnly = CSectorDevice::Open(source, DeviceAccess::Read, fallback);
    if (!readOnly) {
        std::printf("failed %s\n", ErrnoName(readOnly.Error().errorNumber));
        return 0;
    }
    const std::unique_ptr<CSectorDevice> device = std::move(*readOnly);
    std::vector<std::uint8_t> sector(512);
    const bool read = device->Read(0, sector).Complete();
    std::printf("read-only %s %02x%02x%02x%02x\n", device->IsDirect() ? "DIRECT" : "BUFFERED",
                read ? sector[0] : 0, read ? sector[1] : 0, read ? sector[2] : 0, read ? sector[3] : 0);
    return 0;
}
