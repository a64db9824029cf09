#pragma once
// What the certificate dialog shows, worked out from the certificate data the TLS
// clients capture: the printable certificate text, the two fingerprints and the one-line
// subject and issuer names. The dialog itself only shows the texts it is given.
#include <cstddef>
#include <cstdint>
#include <string>

// The fingerprint and the values of the certificate text live with the captured record.
#include "transfer/OCertData.h"

// A one-line certificate name ("/C=DE/O=Acme/CN=host") split into the dialog's fields.
// A key given more than once keeps every value, one per line.
struct TCertNameFields {
    std::string sCommonName;    // "/CN="
    std::string sOrganization;  // "/O="
    std::string sUnit;          // "/OU="
    std::string sCountry;       // "/C="
    std::string sState;         // "/ST="
    std::string sLocality;      // "/L="
    std::string sEmail;         // "/emailAddress="

    bool operator==(const TCertNameFields&) const = default;
};

// The key of a certificate name that occurs first in text at or after from.
struct TCertNameKey {
    std::size_t iPosition = std::string::npos;  // npos: no key there
    std::size_t iKey = 0;                       // index into the seven keys, in the order above
};
TCertNameKey FindCertNameKey(const std::string& text, std::size_t from = 0);
// value appended to field, on a line of its own when the field holds something already.
void AppendNameValue(std::string& field, const std::string& value);
// Text before a leading key is dropped: there is no field to give it to.
TCertNameFields SplitCertName(const std::string& name);
// The text up to its first line break.
std::string FirstLine(const std::string& text);

// The dialog's first line when a server's certificate waits for the administrator.
std::string CertificateInformationLine(bool lNewHost, std::int32_t iCertStatus);

// Everything the certificate dialog shows, and how its buttons stand.
struct TCertificateDialog {
    static constexpr std::int32_t kHelpContext = 260000;

    std::string sCaption;
    std::string sInfo;  // the information line above the details
    std::string sHost;  // " host:port "
    std::string sValidFrom;
    std::string sValidTo;
    std::string sSerialNumber;
    std::string sPublicKeyAlgorithm;
    std::string sFingerprint;      // MD5, formatted
    std::string sFingerprintSha1;  // formatted
    std::string sFingerprintSha256;  // formatted; empty for a certificate stored without it
    // Each value label shows the first line of its field and the whole field as tooltip.
    TCertNameFields rSubject;
    TCertNameFields rIssuer;
    bool lAcceptVisible = true;
    bool lAcceptEnabled = true;
    bool lAcceptDefault = true;  // Enter accepts
    std::string sRejectCaption = "Rej&ect";
    std::string sRejectHint = "Press to reject certificate";
    bool lRejectDefault = false;  // Enter rejects
    std::int32_t iHelpContext = kHelpContext;
};

// The details of one certificate; an empty port shows as "443".
TCertificateDialog FillCertificateDialog(const std::string& sHost, const std::string& sPort,
                                         const std::string& sCertificate, const std::string& sFingerprint,
                                         const std::string& sFingerprintSha1, const std::string& sPeerSubject,
                                         const std::string& sPeerIssuer, const std::string& sFingerprintSha256 = "");
// Asks to accept or reject: an expired or not yet valid certificate can only be rejected.
void PrepareCertificateConfirmation(TCertificateDialog& dialog, const std::string& sCaption, bool lNewHost,
                                    std::int32_t iCertStatus);
// Shows a stored certificate: one button that closes the dialog.
void PrepareCertificateView(TCertificateDialog& dialog, const std::string& sCaption);
