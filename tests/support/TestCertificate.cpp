/*
 * Makes test certificates by running the openssl command-line tool through the shell, and throws
 * std::runtime_error when a command exits non-zero. A self-signed certificate serves as the
 * authority. MakeCertificateSignedBy first creates a key and a signing request, optionally writes
 * an extension file of subject alternative names, and then signs the request with the authority's
 * certificate and key.
 */
#include "tests/support/TestCertificate.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace {

// The single quotes let the shell pass a subject containing spaces, such as .../CN=Test Authority
// 42, as one word.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

void Run(const std::string& command) {
    // The command's output is silenced. The error message quotes the command without the
    // redirection.
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        throw std::runtime_error("test certificate: command failed: " + command);
    }
}

// EC keys are quick to make; the tests make many.
const char* kNewKey = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

}  // namespace

TTestCertificate MakeSelfSignedCertificate(const std::string& directory, const std::string& name,
                                           const std::string& subject) {
    // For directory /tmp/x and name authority, the files are /tmp/x/authority.crt and
    // /tmp/x/authority.key.
    const TTestCertificate made{directory + "/" + name + ".crt", directory + "/" + name + ".key"};
    Run(std::string("openssl req -x509") + kNewKey + " -days 365 -subj " + Quoted(subject) + " -keyout " +
        Quoted(made.sKeyFile) + " -out " + Quoted(made.sCertFile));
    return made;
}

TTestCertificate MakeCertificateSignedBy(const TTestCertificate& authority, const std::string& directory,
                                         const std::string& name, const std::string& subject, int days,
                                         const std::string& altNames) {
    const TTestCertificate made{directory + "/" + name + ".crt", directory + "/" + name + ".key"};
    const std::string request = directory + "/" + name + ".csr";
    Run(std::string("openssl req -new") + kNewKey + " -subj " + Quoted(subject) + " -keyout " +
        Quoted(made.sKeyFile) + " -out " + Quoted(request));
    std::string extensions;
    if (!altNames.empty()) {
        const std::string file = directory + "/" + name + ".ext";
        // The temporary stream closes at the end of the statement, so the file is complete before
        // openssl reads it.
        std::ofstream(file) << "subjectAltName=" << altNames << "\n";
        extensions = " -extfile " + Quoted(file);
    }
    // days goes through std::to_string as given, so days -1 becomes -days -1. Every certificate
    // made here gets serial 2.
    Run("openssl x509 -req -days " + std::to_string(days) + " -set_serial 2 -in " + Quoted(request) + " -CA " +
        Quoted(authority.sCertFile) + " -CAkey " + Quoted(authority.sKeyFile) + extensions + " -out " +
        Quoted(made.sCertFile));
    return made;
}
