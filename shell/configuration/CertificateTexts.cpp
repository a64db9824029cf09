/*
 * Turns captured certificate data into the certificate dialog's texts. FillCertificateDialog takes
 * the dates, serial number, algorithm and formatted fingerprints from the record's helpers. It
 * splits the one-line subject and issuer names with SplitCertName, which walks the name key by key
 * through FindCertNameKey. PrepareCertificateConfirmation or PrepareCertificateView then sets the
 * caption, the information line and the button states, for asking or only for showing.
 */
#include "shell/configuration/CertificateTexts.h"

#include <array>

#include "foundation/VeltUtilsStringOperations.h"
#include "transfer/OCertData.h"

namespace {

// The order here is the order of FieldOfKey's cases and of TCertNameKey::iKey.
const std::array<const char*, 7> kNameKeys = {"/CN=", "/O=", "/OU=", "/C=", "/ST=", "/L=", "/emailAddress="};
const char* const kDefaultPort = "443";
const char* const kCaptionPrefix = "ZELKO KMR Transfer - ";
const char* const kStoredDataNotice =
    "This certificate data is shown as stored in the program when configuration data was saved last time\r\n"
    "( to refresh certificate data just save configuration now, even if it was not changed )";

// Index 6, and any larger index, lands in sEmail.
std::string& FieldOfKey(TCertNameFields& fields, std::size_t key) {
    switch (key) {
        case 0: return fields.sCommonName;
        case 1: return fields.sOrganization;
        case 2: return fields.sUnit;
        case 3: return fields.sCountry;
        case 4: return fields.sState;
        case 5: return fields.sLocality;
        default: return fields.sEmail;
    }
}

}  // namespace

// Each key differs from the others before its "=", so at most one key starts at any position; the
// smallest position found wins, and with none found the result keeps npos.
TCertNameKey FindCertNameKey(const std::string& text, std::size_t from) {
    TCertNameKey earliest;
    for (std::size_t key = 0; key < kNameKeys.size(); ++key) {
        const std::size_t position = text.find(kNameKeys[key], from);
        if (position < earliest.iPosition) earliest = {position, key};
    }
    return earliest;
}

void AppendNameValue(std::string& field, const std::string& value) {
    // Field "a" with value "b" becomes "a\r\nb"; an empty field takes the value as it is.
    field += field.empty() ? value : "\r\n" + value;
}

// For "/C=DE/O=Acme/CN=host": "/C=" is found at 0, its value runs to "/O=" at 5, giving "DE"; then
// "Acme"; then "host" up to the end. "/OU=a/OU=b" gives sUnit "a\r\nb".
TCertNameFields SplitCertName(const std::string& name) {
    TCertNameFields fields;
    std::string* lastField = nullptr;
    std::size_t at = 0;
    while (at < name.size()) {
        const TCertNameKey key = FindCertNameKey(name, at);
        if (key.iPosition == std::string::npos) {
            // No key follows: the rest belongs to the value before it.
            if (lastField != nullptr) *lastField += name.substr(at);
            break;
        }
        if (key.iPosition > at && lastField != nullptr) *lastField += name.substr(at, key.iPosition - at);
        // The value starts right after the key's "=" and ends at the next key, or at the end of
        // the name.
        const std::size_t valueStart = key.iPosition + std::string(kNameKeys[key.iKey]).size();
        const std::size_t next = FindCertNameKey(name, valueStart).iPosition;
        const std::size_t end = next == std::string::npos ? name.size() : next;
        lastField = &FieldOfKey(fields, key.iKey);
        AppendNameValue(*lastField, name.substr(valueStart, end - valueStart));
        at = end;
    }
    return fields;
}

// Without a line break, find_first_of gives npos and the whole text is returned.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find_first_of("\r\n")); }

// For a new host with a valid status, the line reads "Certificate for new server is new. Please
// carefully examine..." and is followed by a line giving the status text.
std::string CertificateInformationLine(bool lNewHost, std::int32_t iCertStatus) {
    const std::string server = lNewHost ? "new server" : "existing server";
    const std::string line =
        CertStatusIsInvalid(iCertStatus)
            ? "Certificate for " + server + " is invalid"
            : "Certificate for " + server +
                  " is new. Please carefully examine the certificate to make sure the new server can be trusted.";
    return line + "\r\n( certificate status:" + CertStatusText(iCertStatus) + " )";
}

TCertificateDialog FillCertificateDialog(const std::string& sHost, const std::string& sPort,
                                         const std::string& sCertificate, const std::string& sFingerprint,
                                         const std::string& sFingerprintSha1, const std::string& sPeerSubject,
                                         const std::string& sPeerIssuer, const std::string& sFingerprintSha256) {
    TCertificateDialog dialog;
    // Host "example.org" with an empty port gives " example.org:443 ".
    dialog.sHost = " " + sHost + ":" + (sPort.empty() ? kDefaultPort : sPort) + " ";
    dialog.sValidFrom = GetCertValidFrom(sCertificate);
    dialog.sValidTo = GetCertValidTo(sCertificate);
    dialog.sSerialNumber = GetCertSerialNumber(sCertificate);
    dialog.sPublicKeyAlgorithm = GetCertPublicKeyAlgorithm(sCertificate);
    dialog.sFingerprint = FormatFingerprint(sFingerprint);
    dialog.sFingerprintSha1 = FormatFingerprint(sFingerprintSha1);
    dialog.sFingerprintSha256 = FormatFingerprint(sFingerprintSha256);
    dialog.rSubject = SplitCertName(sPeerSubject);
    dialog.rIssuer = SplitCertName(sPeerIssuer);
    return dialog;
}

void PrepareCertificateConfirmation(TCertificateDialog& dialog, const std::string& sCaption, bool lNewHost,
                                    std::int32_t iCertStatus) {
    // An invalid status leaves Accept visible but disabled and makes Reject the default; a valid
    // status makes Accept the default.
    const bool acceptable = !CertStatusIsInvalid(iCertStatus);
    dialog.sCaption = kCaptionPrefix + std::string("certificate confirmation for ") + sCaption;
    dialog.sInfo = CertificateInformationLine(lNewHost, iCertStatus);
    dialog.lAcceptVisible = true;
    dialog.lAcceptEnabled = acceptable;
    dialog.lAcceptDefault = acceptable;
    dialog.sRejectCaption = "Rej&ect";
    dialog.sRejectHint = "Press to reject certificate";
    dialog.lRejectDefault = !acceptable;
}

// Only for viewing: Accept is hidden and the reject button, relabelled OK, closes the dialog.
void PrepareCertificateView(TCertificateDialog& dialog, const std::string& sCaption) {
    dialog.sCaption = kCaptionPrefix + std::string("certificate information for ") + sCaption;
    dialog.sInfo = kStoredDataNotice;
    dialog.lAcceptVisible = false;
    dialog.lAcceptEnabled = false;
    dialog.lAcceptDefault = false;
    dialog.sRejectCaption = "O&K";
    dialog.sRejectHint = "Press to close form";
    dialog.lRejectDefault = true;
}
