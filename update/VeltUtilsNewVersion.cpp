/*
 * Reads a published version descriptor, then fetches and unpacks the program archive, all through
 * one owned HTTP client whose size cap, progress callback and document are set again for each
 * request. IsNewVersion reads the XML descriptor, keeps its three version fields, and compares
 * both versions as fixed-width strings. DownloadNewProgramPackedFile pulls the archive into the
 * client's document, saves it and frees that memory; UnpackNewProgramPackedFile then extracts the
 * saved file flat and deletes it. Failures become multi-line texts for the error callback;
 * progress goes out as percentage texts, then "ready".
 */
#include "update/VeltUtilsNewVersion.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <pugixml.hpp>

#include "foundation/VeltUtilsIntegerOperations.h"
#include "foundation/VeltUtilsStringOperations.h"
#include "foundation/platform/File.h"
#include "update/VeltHttpGetClient.h"
#include "update/VeltZipFlatExtractor.h"

namespace {

constexpr const char* kCrLf = "\r\n";
// Every field is padded to this width, so text order follows numeric order for fields of up to six
// characters.
constexpr std::size_t kVersionFieldWidth = 6;
constexpr std::uint32_t kDownloadFileMode = 0644;  // the umask takes off what it should

// The callback's Boolean result is not looked at; an unset callback drops the text.
void Report(const TObjectBooleanFuncAnsiStr1& FOnError, const std::string& text) {
    if (FOnError) FOnError(text);
}

// The report's own continuation lines stay; the text, a server's or a library's, may
// hold line breaks of its own that must not pass for further lines of the report.
std::string CodeAndText(const std::string& codeLabel, std::int32_t code, const std::string& textLabel,
                        const std::string& text) {
    // Code 404 with "Not Found" gives "\r\n>>error code:404\r\n>>error string:Not Found", appended
    // straight to the caller's first line.
    return std::string(kCrLf) + ">>" + codeLabel + IntToTrimmedStr(code) + kCrLf + ">>" + textLabel +
           EscapeControlCharacters(text);
}

std::string PadVersionField(const std::string& field) { return PadLeftTo(field, '-', kVersionFieldWidth); }

// Blocks the calling thread, so a "ready" just shown stays visible before the caller moves on.
void WaitForReadyToBeSeen() {
    std::this_thread::sleep_for(std::chrono::milliseconds(TNewVersion::kReadyPauseMilliseconds));
}

}  // namespace

// The client is built here, so a curl session that cannot be created surfaces as the client's
// exception from this constructor.
TNewVersion::TNewVersion(const std::string& AHttpAgentName, const std::string& sProgramVersion)
    : _sHTTPAgentName(AHttpAgentName), _sProgramVersion(sProgramVersion), _httpSend(std::make_unique<THttpGetClient>()) {}

TNewVersion::~TNewVersion() = default;

// "3", "9", "28" give "-----3-----9----28"; since "-" sorts below every digit, "-----9" <
// "----10", so 9 is below 10 as text too. kNoVersion is exactly the form of 0.0.0.
std::string TNewVersion::ComparableVersion(const std::string& major, const std::string& minor,
                                           const std::string& release) {
    return PadVersionField(major) + PadVersionField(minor) + PadVersionField(release);
}

std::string TNewVersion::ComparableProgramVersion(const std::string& programVersion) {
    const auto firstDot = programVersion.find('.');
    const auto secondDot = firstDot == std::string::npos ? std::string::npos : programVersion.find('.', firstDot + 1);
    const std::string major = programVersion.substr(0, firstDot);
    const std::string minor =
        firstDot == std::string::npos ? "" : programVersion.substr(firstDot + 1, secondDot - firstDot - 1);
    const std::string release = secondDot == std::string::npos ? "" : programVersion.substr(secondDot + 1);
    return ComparableVersion(major, minor, release);
}

bool TNewVersion::IsNewVersion(const TObjectBooleanFuncAnsiStr1& FOnError, const std::string& sNVFFileName,
                               const std::string& sProxyHost, const std::string& sProxyPort,
                               const std::string& sProxyLogin, const std::string& sProxyPassword) {
    // Set on every call because one client serves every request of this object.
    SetHttpParameters(sProxyHost, sProxyPort, sProxyLogin, sProxyPassword);
    if (!ReadVersionDescriptor(sNVFFileName, FOnError)) {
        // Parsing stores the version fields before it checks the release date, so this reset keeps
        // a half-read descriptor from leaving a version behind.
        ClearVersion();
        return false;
    }
    return ComparableProgramVersion(_sProgramVersion) < _sNewVerNumber;
}

std::string TNewVersion::GetNewVersionNumber() const {
    // Kept apart from the comparable form, so that a field longer than 6 survives whole.
    return _asNewVerParts[0] + "." + _asNewVerParts[1] + "." + _asNewVerParts[2];
}

void TNewVersion::ClearVersion() {
    _sNewVerNumber = kNoVersion;
    _asNewVerParts = {"0", "0", "0"};
}

void TNewVersion::SetHttpParameters(const std::string& sProxyHost, const std::string& sProxyPort,
                                    const std::string& sProxyLogin, const std::string& sProxyPassword) {
    _httpSend->SetUserAgent(_sHTTPAgentName);
    _httpSend->SetProxy(sProxyHost, sProxyPort, sProxyLogin, sProxyPassword);
}

// Only status 200 with the reason text exactly "OK" passes, or a reply with no status line (code
// 0, empty reason) whose bytes are the document; any other code or reason text is refused.
bool TNewVersion::IsAcceptedReply() const {
    const std::int32_t code = _httpSend->ResultCode();
    const std::string& reason = _httpSend->ResultString();
    return (code == 200 && reason == "OK") || (code == 0 && reason.empty());
}

bool TNewVersion::ReadVersionDescriptor(const std::string& sUrl, const TObjectBooleanFuncAnsiStr1& FOnError) {
    // Set before each request because the same client also fetches the archive with the larger
    // cap; no progress is reported for the descriptor.
    _httpSend->SetMaxDocumentSize(kMaxDescriptorSize);
    _httpSend->SetOnReceived(nullptr);
    _httpSend->Clear();
    // A transfer that did not complete is error #01; one that completed with a refused status is
    // #02.
    if (!_httpSend->HttpGet(sUrl)) {
        Report(FOnError, "unknown error (#01) while checking for new version:" +
                             CodeAndText("error code:", _httpSend->ResultCode(), "error string:",
                                         _httpSend->ResultString()));
        return false;
    }
    if (!IsAcceptedReply()) {
        Report(FOnError, "unexpected error (#02) while checking for new version" +
                             CodeAndText("error code:", _httpSend->ResultCode(), "error string:",
                                         _httpSend->ResultString()));
        return false;
    }
    const bool parsed = ParseVersionDescriptor(FOnError);
    // The descriptor text is dropped whether or not it parsed.
    _httpSend->Clear();
    return parsed;
}

// Checks, in order, the root name, the app_id element and its text, the three app_ver fields and
// app_reldate, and stops at the first one missing or wrong; the reports name them by their NVFXML_
// labels.
bool TNewVersion::ParseVersionDescriptor(const TObjectBooleanFuncAnsiStr1& FOnError) {
    const std::string failure = "unexpected error while checking for new version-";
    const std::string& document = _httpSend->Document();
    pugi::xml_document xml;
    if (!xml.load_buffer(document.data(), document.size())) {
        Report(FOnError, failure + "bad XML");
        return false;
    }
    const pugi::xml_node root = xml.document_element();
    // A buffer with no element yields a null root whose name is empty, so it fails here.
    if (std::strcmp(root.name(), "new_version") != 0) {
        Report(FOnError, failure + "bad NVFXML_ROOTKEY");
        return false;
    }
    const pugi::xml_node appId = root.child("app_id");
    if (!appId) {
        Report(FOnError, failure + "no NVFXML_APP_ID");
        return false;
    }
    if (std::strcmp(appId.child_value(), kAppId) != 0) {
        Report(FOnError, failure + "bad NVFXML_APP_ID");
        return false;
    }
    const pugi::xml_node appVer = root.child("app_ver");
    if (!appVer) {
        Report(FOnError, failure + "no NVFXML_APP_VER");
        return false;
    }
    std::array<std::string, 3> parts;
    const std::array<std::pair<const char*, const char*>, 3> fields{
        {{"major", "NVFXML_VER_MAJOR"}, {"minor", "NVFXML_VER_MINOR"}, {"release", "NVFXML_VER_RELEASE"}}};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const pugi::xml_node field = appVer.child(fields[i].first);
        if (!field) {
            Report(FOnError, failure + "no " + fields[i].second);
            return false;
        }
        // An element with no text gives "", which pads to "------".
        parts[i] = field.child_value();
    }
    // Stored before the release date is checked: a missing date still fails, and IsNewVersion then
    // clears these.
    _asNewVerParts = parts;
    _sNewVerNumber = ComparableVersion(parts[0], parts[1], parts[2]);
    const pugi::xml_node releaseDate = root.child("app_reldate");
    if (!releaseDate) {
        Report(FOnError, failure + "no NVFXML_REL_DATE");
        return false;
    }
    _sReleaseDate = releaseDate.child_value();
    return true;
}

void TNewVersion::ReportProgress(const TObjectProcStr1& POnProgress, const std::string& text) const {
    if (POnProgress) POnProgress(text);
}

// Progress is reported only when the server announced a length: 1 MiB of an announced 4 MiB hands
// a share of 0.25 to ScaleClamped with 100. The counter stays below kMaxArchiveSize, since the
// client refuses body data past the cap before calling back.
void TNewVersion::OnBytesReceived(std::size_t count) {
    _iBytesDownloaded += static_cast<std::int32_t>(count);
    const std::int64_t downloadSize = _httpSend->DownloadSize();
    if (downloadSize <= 0 || !_pOnProgress) return;
    const double share = static_cast<double>(_iBytesDownloaded) / static_cast<double>(downloadSize);
    _pOnProgress(IntToTrimmedStr(ScaleClamped(100, share)) + "%");
}

bool TNewVersion::DownloadNewProgramPackedFile(const TObjectBooleanFuncAnsiStr1& FOnError,
                                               const TObjectProcStr1& POnProgress,
                                               const std::string& sNewVersionSiteUrl,
                                               const std::string& sLocalStoreDir,
                                               const std::string& sNewProgramPackedFile,
                                               const std::string& sProxyHost, const std::string& sProxyPort,
                                               const std::string& sProxyLogin, const std::string& sProxyPassword) {
    // Kept for OnBytesReceived, which the client calls during the transfer.
    _pOnProgress = POnProgress;
    _iBytesDownloaded = 0;
    SetHttpParameters(sProxyHost, sProxyPort, sProxyLogin, sProxyPassword);
    _httpSend->SetMaxDocumentSize(kMaxArchiveSize);
    // Runs inside the transfer; an exception it throws comes back out of HttpGet and is passed on
    // below.
    _httpSend->SetOnReceived([this](std::size_t count) { OnBytesReceived(count); });
    _httpSend->Clear();
    bool completed = false;
    try {
        completed = _httpSend->HttpGet(sNewVersionSiteUrl + "/" + sNewProgramPackedFile);
    } catch (...) {
        // Cleared on every path, so a later request never feeds this download's progress.
        _httpSend->SetOnReceived(nullptr);
        throw;
    }
    _httpSend->SetOnReceived(nullptr);
    const std::int32_t code = _httpSend->ResultCode();
    const std::string reason = _httpSend->ResultString();

    if (completed && IsAcceptedReply()) {
        // A reply without a status line holds its head too; only the announced body is kept as the
        // file.
        if (code == 0 && reason.empty()) KeepRawBodyOnly();
        // Saved before "ready" is shown, so that "ready" means the file is there.
        const bool saved = SaveDocument(FOnError, sLocalStoreDir + "/" + sNewProgramPackedFile);
        if (!saved) return false;
        if (POnProgress) {
            POnProgress("ready");
            WaitForReadyToBeSeen();
        }
        return true;
    }
    // A refused or broken answer is not kept in memory.
    _httpSend->Clear();
    // A completed but refused reply is #02; a broken transfer is #01 unless "200 OK" had already
    // arrived, which gets the text about local settings.
    if (completed) {
        Report(FOnError, "unexpected (#02) error while downloading new version" +
                             CodeAndText("error code:", code, "error string:", reason));
    } else if (code != 200 || reason != "OK") {
        Report(FOnError, "unexpected (#01) error while downloading new version" +
                             CodeAndText("error code:", code, "error string:", reason));
    } else {
        Report(FOnError, std::string("error-while downloading new version") + kCrLf +
                             ">>your current computer/internet/security/proxy settings do not allow to download new "
                             "version from Corvane site" +
                             kCrLf + ">>( please check your system settings with your administrator or IT manager )");
    }
    return false;
}

// A reply without a status line is the raw reply, head included: its announced body
// length, when there is one, says how many of its last bytes are the file.
void TNewVersion::KeepRawBodyOnly() {
    // The first "Content-Length: " (exact case) up to the next CRLF must parse whole as a decimal
    // number below the document's size. A 130-byte document announcing 100 keeps its last 100
    // bytes; otherwise nothing is cut.
    std::string& document = _httpSend->Document();
    const std::string marker = "Content-Length: ";
    const auto start = document.find(marker);
    if (start == std::string::npos) return;
    const auto numberStart = start + marker.size();
    const auto numberEnd = document.find(kCrLf, numberStart);
    if (numberEnd == std::string::npos) return;
    const std::string number = document.substr(numberStart, numberEnd - numberStart);
    char* end = nullptr;
    const unsigned long long length = std::strtoull(number.c_str(), &end, 10);
    if (number.empty() || *end != '\0' || length >= document.size()) return;
    document.erase(0, document.size() - static_cast<std::size_t>(length));
}

// The document's memory is released even when writing fails; the system error number gives the
// report's message.
bool TNewVersion::SaveDocument(const TObjectBooleanFuncAnsiStr1& FOnError, const std::string& sFileName) {
    int systemError = 0;
    // Never written through a link planted under the name.
    const bool written = platform::WriteWholeFile(sFileName, _httpSend->Document(), kDownloadFileMode, systemError);
    // The archive may be large: its memory goes back now, not at the next request.
    std::string().swap(_httpSend->Document());
    if (!written) {
        Report(FOnError, std::string("error-while downloading new version") + kCrLf + ">>cannot write file:" +
                             EscapeControlCharacters(sFileName) + kCrLf + ">>error message:" +
                             std::strerror(systemError));
    }
    return written;
}

bool TNewVersion::UnpackNewProgramPackedFile(const TObjectBooleanFuncAnsiStr1& FOnError,
                                             const TObjectProcStr1& POnProgress, const std::string& sLocalStoreDir,
                                             const std::string& sNewProgramPackedFile) {
    _pOnProgress = POnProgress;
    const std::string archive = sLocalStoreDir + "/" + sNewProgramPackedFile;
    // The percent callback reads _pOnProgress, set just above; the extraction runs to its end on
    // this thread.
    const TZipExtractResult result = TZipFlatExtractor::Extract(archive, sLocalStoreDir, [this](std::int32_t percent) {
        ReportProgress(_pOnProgress, IntToTrimmedStr(percent) + "%");
    });
    const std::string failure = std::string("error-while unpacking new version") + kCrLf + ">>";
    // An archive that would not open reports only a message; a failed extraction also reports the
    // library's code.
    if (result.tOutcome == TZipExtractOutcome::NotOpened) {
        Report(FOnError, failure + "error message:" + EscapeControlCharacters(result.sErrorText));
        return false;
    }
    if (result.tOutcome == TZipExtractOutcome::Failed) {
        Report(FOnError, failure + "error code:" + IntToTrimmedStr(result.iErrorCode) + kCrLf + ">>" +
                             "error message:" + EscapeControlCharacters(result.sErrorText));
        return false;
    }
    if (POnProgress) {
        POnProgress("ready");
        WaitForReadyToBeSeen();
    }
    // The archive is removed only after a successful extraction; on failure it stays in place.
    std::remove(archive.c_str());
    return true;
}
