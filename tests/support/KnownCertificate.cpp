/*
 * Turns a test certificate's PEM file into the record the agent keeps for an accepted certificate,
 * and wraps that record as the known HTTPS certificate for one host key.
 */
#include "tests/support/KnownCertificate.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <stdexcept>

#include "transfer/OPeerTrust.h"

TCertData CertDataOf(const TTestCertificate& certificate) {
    FILE* file = std::fopen(certificate.sCertFile.c_str(), "r");
    X509* x509 = file != nullptr ? PEM_read_X509(file, nullptr, nullptr, nullptr) : nullptr;
    if (file != nullptr) std::fclose(file);
    // A missing file and an unparsable one end in the same error; the file has already been closed
    // either way.
    if (x509 == nullptr) throw std::runtime_error("cannot read certificate " + certificate.sCertFile);
    const TCertData described = DescribeCertificate(x509);
    X509_free(x509);
    return described;
}

TConfigurationDataHttpTransferCert KnownHttpsCertOf(const TTestCertificate& certificate, const std::string& hostKey) {
    TConfigurationDataHttpTransferCert known;
    StoreHttpsCertificate(known, "https://" + hostKey, CertDataOf(certificate));
    return known;
}
