/*
 * Finds the port-113 helper, either beside the program or in its installed libexec folder, and
 * runs it over a socket pair. The helper gets one end; this side waits on the other for the
 * handover message and then ends the helper. The socket is adopted only after checking that it
 * listens on the requested host and on port 113.
 */
#include "foundation/platform/IdentPortHelper.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "foundation/platform/ListenerHandover.h"
#include "foundation/platform/Process.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

// The helper binds and answers at once; one that takes longer is stuck.
constexpr int kAnswerMilliseconds = 10000;

bool IsFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

}  // namespace

std::string IdentPortHelperFile(const std::string& programFile) {
    if (programFile.empty()) return {};
    const fs::path folder = fs::path(programFile).parent_path();
    const fs::path besideProgram = folder / kIdentPortHelperName;
    if (IsFile(besideProgram)) return besideProgram.string();
    const fs::path installed = folder / ".." / "libexec" / "zelkotransfer" / kIdentPortHelperName;
    // lexically_normal folds the "..": a program in /opt/app/bin finds its helper in
    // /opt/app/libexec/zelkotransfer/.
    if (IsFile(installed)) return installed.lexically_normal().string();
    return {};
}

int ListenThroughHelper(const std::string& helperFile, const TSocketAddress& address, TSocket& listener) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return errno;
    int pid = 0;
    // A link-local address names its interface too ("fe80::1%2"): the same address may be
    // on every interface.
    const std::string text =
        address.HostText() + (address.ScopeId() != 0 ? "%" + std::to_string(address.ScopeId()) : std::string());
    int error = StartHelperProcess(helperFile, {text}, pair[1], pid);
    // This side's copy of the helper's end is closed right away, so it does not hold that end open
    // while waiting on pair[0].
    close(pair[1]);
    if (error != 0) {
        close(pair[0]);
        return error;
    }
    int received = -1;
    error = ReceiveListener(pair[0], kAnswerMilliseconds, received);
    close(pair[0]);
    // EndHelperProcess is told whether the wait timed out, which is the case of a helper that is
    // stuck.
    EndHelperProcess(pid, error == ETIMEDOUT);
    if (error != 0) return error;
    if (const int adopted = listener.Adopt(received); adopted != 0) return adopted;
    const TSocketAddress bound = listener.LocalAddress();
    // A received socket bound to another host or to another port is closed and reported as EPROTO.
    if (!bound.SameHost(address) || bound.Port() != kIdentPort) {
        listener.Close();
        return EPROTO;
    }
    return 0;
}

}  // namespace platform
