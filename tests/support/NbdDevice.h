// A slow or failing device made by a test: nbdkit serving a plugin through the filters the
// test names (delay, ddrescue, error ...) on a unix socket in the test's folder, seen as a
// file through nbdfuse and, when asked, as a loop device over that file. Taken down in the
// reverse order (loop device, mount, server) whatever the outcome of the test.
#pragma once

#include "support/Fixtures.h"

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Fixtures {

class CNbdDevice
{
public:
    struct Setup
    {
        std::string plugin = "file";
        // The plugin's and the filters' parameters, as nbdkit takes them: "file=IMAGE",
        // "rdelay=200ms", "ddrescue-mapfile=MAP", or a plugin's script path.
        std::vector<std::string> parameters;
        // In the order nbdkit stacks them, the first nearest the client.
        std::vector<std::string> filters;
        // The server and the mount refuse writes.
        bool readOnly = false;
        // The mount serves one request at a time (nbdfuse -s). nbdfuse 1.14 aborts when the
        // replies of concurrent reads come back (an assertion in its completion callback), as
        // they do when many threads read at once.
        bool oneRequestAtATime = false;
        // Options of losetup for a loop device over the mounted file; no loop device without.
        std::optional<std::string> loopOptions;
        // Adds the loop device's partition nodes (partx -a).
        bool loopPartitions = false;
    };

    // Why such a device cannot be made here (nbdkit, nbdfuse or /dev/fuse missing, or not
    // root where a loop device is wanted); nothing when it can.
    static std::optional<std::string> Unavailable(bool loopDevice);

    // Makes the device in `folder` (one a folder). Nothing, with the reason in *why, when a
    // step fails; what was made by then is taken down again.
    static std::unique_ptr<CNbdDevice> Start(const std::string& folder, const Setup& setup, std::string* why);

    ~CNbdDevice();
    CNbdDevice(const CNbdDevice&) = delete;
    CNbdDevice& operator=(const CNbdDevice&) = delete;

    // The export as a file of the nbdfuse mount.
    std::string FilePath() const { return m_mount + "/nbd"; }
    // The loop device, or the file when no loop device was asked for.
    std::string DevicePath() const { return m_loop ? m_loop->Path() : FilePath(); }
    const CLoopDevice* Loop() const { return m_loop ? &*m_loop : nullptr; }

    // Ends the server, as a drive pulled out: the mount and the loop device stay, and every
    // read through them fails from now on.
    void StopServer();

private:
    explicit CNbdDevice(const std::string& folder);
    bool StartServer(const Setup& setup, std::string* why);
    bool Mount(const Setup& setup, std::string* why);
    void Unmount();

    std::string m_folder;
    std::string m_mount;
    pid_t m_server = -1;
    pid_t m_fuse = -1;
    std::optional<CLoopDevice> m_loop;
};

// nbdkit alone, for a client that speaks NBD itself: serving a plugin through the filters the
// test names on a Unix socket in the test's folder, or on a free TCP port of localhost that
// the test picks. Ended by its process id whatever the outcome of the test.
class CNbdServer
{
public:
    struct Setup
    {
        std::string plugin = "file";
        std::vector<std::string> parameters;  // as CNbdDevice::Setup has them
        std::vector<std::string> filters;
        bool readOnly = false;
        bool tcp = false;  // nbd://127.0.0.1:PORT/ instead of a Unix socket
    };

    // Why nbdkit cannot be run here; nothing when it can.
    static std::optional<std::string> Unavailable();

    // Starts the server in `folder`, ready for connections. Nothing, with the reason in *why,
    // when it does not start.
    static std::unique_ptr<CNbdServer> Start(const std::string& folder, const Setup& setup, std::string* why);

    ~CNbdServer();
    CNbdServer(const CNbdServer&) = delete;
    CNbdServer& operator=(const CNbdServer&) = delete;

    // The export's URI: nbd+unix:///?socket=PATH or nbd://127.0.0.1:PORT/.
    std::string Uri() const;
    // Ends the server, as a cable pulled out.
    void Stop();
    // The same server again, at the same address.
    bool Restart(std::string* why);

private:
    CNbdServer(std::string folder, Setup setup) : m_folder(std::move(folder)), m_setup(std::move(setup)) {}

    std::string m_folder;
    Setup m_setup;
    int m_port = 0;
    pid_t m_server = -1;
};

}  // namespace Fixtures
