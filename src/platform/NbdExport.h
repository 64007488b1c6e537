// The bytes of an NBD export, or of a virtual-disk image that qemu-nbd serves, read and written
// through libnbd. CSectorDevice holds one of these for an NbdUri or DiskImage source; nothing
// else uses it.
//
// Connections: a URI is connected as libnbd takes it (nbd_connect_uri: TCP, TLS, Unix socket,
// vsock); a disk image is served by a qemu-nbd of its own, started through socket activation
// (no /dev/nbd, no root), with --read-only unless a write is being made and the image's format
// named (never probed). A write closes the reading connections (a read-only qemu-nbd holds the
// image's shared lock and caches its metadata), those of every other handle in the process
// on the same image or export too, makes a writable connection for that write alone, flushes
// it and closes it; the next read of each handle connects again.
//
// Concurrency: reads may come from several threads at once (the search's readers). Where the
// server allows multi-conn (nbd_can_multi_conn), they are spread over several connections;
// otherwise they share one, their commands in flight together while one of the callers polls
// the socket for all. A write waits for the reads in flight and runs alone.
//
// Faults: a connection that breaks, or a server that gives no reply within the reply timeout,
// fails the transfers in flight (the timeout gives ETIMEDOUT; the connection is shut so that
// no reply can arrive later) and is dropped. The next transfer connects once again: no loop
// retries, and no caller waits longer than the connect and reply timeouts.
#pragma once

#include "platform/DriveSource.h"
#include "platform/SectorDevice.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>

namespace NbdExport {

// The open error when a disk image needs qemu-nbd and it is not installed (package qemu-utils).
inline constexpr int kNoQemuNbd = -20;

// How long a connection may take to be made, and a command to be answered. The defaults are
// 30 seconds each; a test sets shorter ones.
void SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds reply);

// Whether a handle on `source` opens without connecting first: a device or a raw file, or an
// export or image known from an earlier connection of this process (an image written since
// is learnt again, through a qemu-nbd started for it).
bool OpensAtOnce(const CDriveSource& source);

}  // namespace NbdExport

struct CNbdExportInfo
{
    std::uint64_t sizeBytes = 0;
    std::uint32_t minimumBlockBytes = 1;  // the smallest transfer the server takes
    bool readOnly = false;                // the server or the image file refuses writes
    bool multiConn = false;               // several connections see the same data
};

class CNbdConnection;

class CNbdBackend
{
public:
    // Opens `source` (NbdUri or DiskImage) for `access`. What is known of the export from an
    // earlier connection in this process is used without connecting again (so that a handle
    // opens at once); otherwise one connection is made now. Null on failure with the error in
    // *error: libnbd's errno (ECONNREFUSED, ENOENT, ETIMEDOUT ...), kNoQemuNbd, or EROFS for
    // ReadWrite on an export or image that refuses writes.
    static std::unique_ptr<CNbdBackend> Open(const CDriveSource& source, DeviceAccess access, int* error);

    ~CNbdBackend();
    CNbdBackend(const CNbdBackend&) = delete;
    CNbdBackend& operator=(const CNbdBackend&) = delete;

    const CNbdExportInfo& Info() const { return m_info; }

    // `length` bytes at absolute offset `absolute` of the export, inside its size (the caller
    // checks). `result` carries the caller's offset and length; bytes and error are set.
    IoResult Read(std::uint64_t absolute, std::uint8_t* into, std::size_t length, IoResult result);
    IoResult Write(std::uint64_t absolute, const std::uint8_t* from, std::size_t length, IoResult result);

private:
    static constexpr std::size_t kMaxConnections = 4;

    struct CSlot
    {
        std::mutex mutex;  // held while the slot connects
        std::shared_ptr<CNbdConnection> connection;
    };

    explicit CNbdBackend(CDriveSource source) : m_source(std::move(source)) {}
    // A live connection for a read, connecting the slot when it has none or a broken one.
    std::shared_ptr<CNbdConnection> ReadConnection(int* error);
    void Learn(const CNbdConnection& connection);
    void DropReadConnections();

    CDriveSource m_source;
    std::string m_userKey;  // the image or export, for the writes of other handles
    CNbdExportInfo m_info;
    bool m_learnt = false;  // m_info comes from a connection of this handle
    std::shared_mutex m_writeLock;  // shared by reads, exclusive for a write
    std::array<CSlot, kMaxConnections> m_slots;
    std::atomic<unsigned> m_nextSlot = 0;
};
