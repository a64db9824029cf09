#pragma once
// A test certificate authority in the system's trust store for the life of the test
// process, so that a client that trusts that store and nothing else (the update
// download) accepts the test's HTTPS servers. Installed on first use: a file in
// /usr/local/share/ca-certificates, then update-ca-certificates; removed again when the
// process ends, whatever the tests' outcome. Needs root.
//
// While installed it holds a file lock that every other process doing the same waits
// for (another test program, another checkout's run), and an authority that a killed
// process left behind is removed by the next install. Test suites that use it are named
// *TrustedSite*: CTest runs each such suite in one process, one at a time
// (tests/CMakeLists.txt).
#include <sys/types.h>

#include <string>

#include "tests/support/TestCertificate.h"

class TSystemTrustedAuthority {
public:
    static constexpr const char* kStoreDirectory = "/usr/local/share/ca-certificates";
    static constexpr const char* kFilePrefix = "zelko-test-authority-";

    // The installed authority; the first call installs it (std::runtime_error on failure).
    static const TSystemTrustedAuthority& Installed();

    // A server certificate for the subject, signed by the authority, made in directory.
    TTestCertificate SignServerCertificate(const std::string& directory, const std::string& name,
                                           const std::string& subject = "/C=DE/O=Zelko Test/CN=127.0.0.1") const;

    TSystemTrustedAuthority(const TSystemTrustedAuthority&) = delete;
    TSystemTrustedAuthority& operator=(const TSystemTrustedAuthority&) = delete;
    ~TSystemTrustedAuthority();

private:
    TSystemTrustedAuthority();
    void Uninstall() noexcept;

    pid_t _pidInstaller;
    int _iLock = -1;
    std::string _sWorkDirectory;  // the authority's key and an empty hooks folder
    std::string _sInstalledFile;
    TTestCertificate _rAuthority;
};
