/*
 * Installs a freshly made test certificate authority in the system trust store once per process,
 * and takes it out again when the process ends normally. Installed() builds one static instance.
 * Its constructor takes an exclusive flock on a shared lock file, makes a temporary work folder
 * holding the authority's key, and clears authority files and links left by an earlier holder. It
 * then copies the certificate into the local store folder, runs update-ca-certificates, and checks
 * that the PEM text reached the system bundle. Uninstall, run from the destructor or after a
 * failed constructor, undoes these steps and closes the lock descriptor, which releases the lock
 * for the next process.
 */
#include "tests/support/SystemTrustedAuthority.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

constexpr const char* kLockFile = "/tmp/zelko-test-trust-store.lock";
constexpr const char* kLinkDirectory = "/etc/ssl/certs";
constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A path that cannot be opened yields an empty string, because the stream iterator starts at
    // its end.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The hooks (a Java key store) are skipped: nothing here reads them, and they are slow.
bool UpdateSystemStore(const std::string& emptyHooksDirectory) {
    // The hooks folder is passed in single quotes and all output is discarded. Only the exit
    // status 0 counts as success.
    const std::string command = "update-ca-certificates --hooksdir '" + emptyHooksDirectory + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

bool OfATestAuthority(const fs::path& path) {
    // rfind with position 0 compares only at the start of the name, so this is a prefix test. For
    // a process with id 4242, the name kFilePrefix followed by 4242.crt matches.
    return path.filename().string().rfind(TSystemTrustedAuthority::kFilePrefix, 0) == 0;
}

// Our authorities' files, and the links to them that update-ca-certificates made (a name
// link and a hash link each): it removes neither link when only a local file goes.
void RemoveTestAuthorities() {
    // Errors are collected in error instead of thrown. A folder that cannot be listed gives an
    // empty iteration.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(TSystemTrustedAuthority::kStoreDirectory, error)) {
        if (OfATestAuthority(entry.path())) fs::remove(entry.path(), error);
    }
    for (const auto& entry : fs::directory_iterator(kLinkDirectory, error)) {
        // Only symbolic links are considered, so regular files such as the system bundle are never
        // removed here.
        if (!entry.is_symlink(error)) continue;
        // A name link carries the prefix in its own name. A hash link has a hash as its name, so
        // it is recognised by the file name of its target.
        if (OfATestAuthority(entry.path()) || OfATestAuthority(fs::read_symlink(entry.path(), error))) {
            fs::remove(entry.path(), error);
        }
    }
}

}  // namespace

const TSystemTrustedAuthority& TSystemTrustedAuthority::Installed() {
    // Destroyed at the process's normal end, after failed tests too.
    static const TSystemTrustedAuthority authority;
    return authority;
}

// The installer's process id is recorded so that Uninstall can tell a forked child from the
// process that installed.
TSystemTrustedAuthority::TSystemTrustedAuthority() : _pidInstaller(getpid()) {
    // O_CLOEXEC keeps the lock descriptor out of the commands started through system(), so none of
    // them holds the lock on.
    _iLock = open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // flock with LOCK_EX blocks until any other holder closes its descriptor.
    if (_iLock < 0 || flock(_iLock, LOCK_EX) != 0) throw std::runtime_error(std::string("cannot lock ") + kLockFile);
    try {
        // mkdtemp replaces the trailing XXXXXX in place, which is why the writable buffer of
        // pattern is passed.
        std::string pattern = (fs::temp_directory_path() / "zelko-authority-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make the authority's folder");
        _sWorkDirectory = pattern;
        fs::create_directories(_sWorkDirectory + "/no-hooks");
        // The process id in the subject gives each process's authority a distinct name.
        _rAuthority = MakeSelfSignedCertificate(_sWorkDirectory, "authority",
                                                "/C=DE/O=Zelko Test/CN=Zelko Test Authority " +
                                                    std::to_string(_pidInstaller));
        // Whoever held the lock before is gone: what it left is stale.
        RemoveTestAuthorities();
        fs::create_directories(kStoreDirectory);
        // For process id 4242 this is kStoreDirectory/ followed by kFilePrefix and 4242.crt.
        _sInstalledFile = std::string(kStoreDirectory) + "/" + kFilePrefix + std::to_string(_pidInstaller) + ".crt";
        fs::copy_file(_rAuthority.sCertFile, _sInstalledFile, fs::copy_options::overwrite_existing);
        fs::permissions(_sInstalledFile, fs::perms(0644));
        const std::string pem = ReadAll(_rAuthority.sCertFile);
        // Both checks must pass: the command's exit status, and the PEM text appearing in the
        // bundle. If either fails, the constructor throws.
        if (!UpdateSystemStore(_sWorkDirectory + "/no-hooks") || ReadAll(kSystemBundle).find(pem) == std::string::npos) {
            throw std::runtime_error("the test authority did not reach the system's trust store " +
                                     std::string(kSystemBundle) + " (is ca-certificates installed, and is this root?)");
        }
    } catch (...) {
        // Uninstall checks each field before acting, so it undoes exactly as far as the
        // construction got.
        Uninstall();
        throw;
    }
}

TSystemTrustedAuthority::~TSystemTrustedAuthority() { Uninstall(); }

void TSystemTrustedAuthority::Uninstall() noexcept {
    // A child that leaves through exit() must not take the parent's authority away.
    if (getpid() != _pidInstaller) return;
    std::error_code error;
    // The trust store is rebuilt only while the installed file still exists, so the bundle drops
    // the authority.
    if (!_sInstalledFile.empty() && fs::exists(_sInstalledFile, error)) {
        RemoveTestAuthorities();
        UpdateSystemStore(_sWorkDirectory + "/no-hooks");
    }
    if (!_sWorkDirectory.empty()) fs::remove_all(_sWorkDirectory, error);
    // Closing the descriptor releases the flock, which lets the next waiting process install.
    if (_iLock >= 0) close(_iLock);
    _iLock = -1;
}

TTestCertificate TSystemTrustedAuthority::SignServerCertificate(const std::string& directory, const std::string& name,
                                                                const std::string& subject) const {
    // The folder is created first so that openssl can write the key, request and certificate files
    // into it.
    fs::create_directories(directory);
    return MakeCertificateSignedBy(_rAuthority, directory, name, subject);
}
