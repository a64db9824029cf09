/*
 * Exports the stored configuration as a plain document and imports such a document into the stored
 * file, both from the command line. Each command first checks that the user is elevated and that
 * the program folder is safe, then compares the administration password with the stored stamp.
 * Import also takes the single-instance lock before it reads the document. The import parses the
 * document into a fresh configurator and refuses values the configuration window would refuse. It
 * then keeps a copy of the current file, writes, and reads back as at start; if either step
 * throws, the copy is put back.
 */
#include "shell/ConfigurationExchange.h"

#include <cerrno>
#include <ostream>

#include "config/OConfigurationData.h"
#include "config/OConfigurationDocument.h"
#include "config/OConfigurationFile.h"
#include "config/OConfigurator.h"
#include "foundation/VeltDigitalStamps.h"
#include "foundation/VeltEnvironment.h"
#include "foundation/VeltStartupOneInstanceOnFile.h"
#include "foundation/VeltUtilsRunElevateSupport.h"
#include "foundation/VeltUtilsStringOperations.h"
#include "foundation/platform/FileCopy.h"
#include "foundation/platform/FileContent.h"
#include "foundation/platform/LockFile.h"
#include "foundation/platform/PrivateFiles.h"
#include "shell/configuration/ConfigurationFieldRules.h"
#include "update/UpdateSiteRules.h"

namespace {

// Exit statuses shared by both commands and TInstanceLock::Refusal; the header documents these
// three values.
constexpr int kDone = 0;
constexpr int kOtherCopyRuns = 1;
constexpr int kRefused = 2;
// Prefix of every line both commands write to out and err.
const char* const kProgram = "zelkotransfer: ";

// The directory and base name are joined with no separator added, so the data directory string
// must already end with one. The backup and ReadStoredData both name the file through this, so
// they always agree on it.
std::string ConfigurationFileName(const TEnvironment& environment) {
    return environment.Paths().sCommonApplicationData + environment.ProgramData().sProgramBaseName + ".cfg";
}

// The same base name and sProgramLicenceb go to every TConfigurationFile built here, so reading
// and writing use the same file settings.
TConfigurationFile StoredFile(const TEnvironment& environment) {
    return TConfigurationFile(ConfigurationFileName(environment), environment.ProgramData().sProgramBaseName,
                              environment.ProgramData().sProgramLicenceb);
}

}  // namespace

// Any EVeltError from reading or parsing becomes false with its message; data then keeps whatever
// parsing had filled in. The swap moves the XML text out of the file object without a second copy.
bool ReadStoredData(const TEnvironment& environment, TConfigurationData& data, std::string& problem) {
    TConfigurationFile file = StoredFile(environment);
    try {
        file.Read();
        std::string document;
        document.swap(file.XMLStream());
        ReadConfigurationDocument(document, data);
        return true;
    } catch (const EVeltError& e) {
        problem = e.what();
        return false;
    }
}

// Elevation is judged against the common data directory, the folder both commands write, and the
// message names that directory.
bool ElevatedOrTold(const TEnvironment& environment, const std::string& what, std::ostream& err) {
    const std::string& directory = environment.Paths().sCommonApplicationData;
    if (IsRunningElevated(directory, environment.Platform())) return true;
    err << kProgram << what << " needs an elevated user (root, or one who may write " << directory << ")" << std::endl;
    return false;
}

// A source with no function counts the same as one that read nothing. The typed password is
// trimmed of blanks before its MD5 stamp is compared, so " abc " is accepted where "abc" is.
bool PasswordAccepted(const std::string& authorization, const TPasswordSource& readPassword, std::ostream& err) {
    const std::optional<std::string> password = readPassword ? readPassword() : std::nullopt;
    if (!password) {
        err << kProgram << "no administration password given" << std::endl;
        return false;
    }
    if (StampMd5(TrimBlanks(*password)) == authorization) return true;
    err << kProgram << "bad administration password" << std::endl;
    return false;
}

bool FolderSafeOrTold(const TEnvironment& environment, const std::string& what, std::ostream& err) {
    // An empty result means no folder was found unsafe.
    const auto unsafe = UnsafeProgramFolder(environment, false);
    if (!unsafe) return true;
    err << kProgram << what << ": the program's folder " << unsafe->sFolder << " is not safe to use: "
        << unsafe->sReason << std::endl;
    return false;
}

namespace {

// The configuration file as it was before an import, put back when the import fails.
class TStoredFileBackup {
public:
    // _sContent is built by reading the file, which uses _sFileName and _iError. Their declaration
    // order (name, error, content) makes both exist before the read; reordering the fields would
    // break this.
    explicit TStoredFileBackup(std::string fileName)
        : _sFileName(std::move(fileName)), _sContent(platform::ReadPrivateFile(_sFileName, _iError)) {}
    // False when there is a file that cannot be read: it could not be put back.
    bool Kept() const { return _sContent || _iError == ENOENT; }
    std::string Problem() const { return platform::SystemErrorText(_iError); }
    // Three cases: content was read, so it is written back; there was no file, so the new one is
    // removed; any other read error does nothing here. That last case never reaches Restore,
    // because StoreImported stops when Kept is false.
    void Restore() const {
        if (_sContent) {
            platform::ReplacePrivateFile(_sFileName, *_sContent);
        } else if (_iError == ENOENT) {
            platform::RemoveFile(_sFileName);
        }
    }

private:
    std::string _sFileName;
    int _iError = 0;
    std::optional<std::string> _sContent;
};

// Why the configuration window would refuse to save the document's values; empty when
// it would not. The document is refused for them here, not at the first Save.
std::string WindowRefusal(const TConfigurationDataRecord& data) {
    const TConfigurationDataNewVersion& newVersion = data.rProgram.rNewVersion;
    // Days and hours only matter when the new-version check is limited; with the limit off, any
    // text in them passes.
    if (!newVersion.lLimitCheck) return "";
    // Only a days fault or an hours fault is reported; every other result of DaysAndHoursFault
    // goes to default and lets the document pass.
    switch (DaysAndHoursFault(newVersion.sLimitedCheckDays, newVersion.sLimitedCheckHours)) {
        case TDaysAndHoursFault::dhDays:
            return "new version days \"" + newVersion.sLimitedCheckDays +
                   "\" ( only single digits 1..7, each once )";
        case TDaysAndHoursFault::dhHours:
            return "new version hour ranges \"" + newVersion.sLimitedCheckHours +
                   "\" ( first-last, separated by commas, 0 <= first < last <= 24 )";
        default: return "";
    }
}

// What the configuration window cannot show of the document: a Save there asks before
// it drops it.
void TellWhatTheWindowLeavesOut(const TConfigurationDataRecord& data, std::ostream& out) {
    // Hosts count only for the FTP protocol, so a host list left over under another protocol never
    // triggers the note.
    const std::size_t hosts = data.ptUploadProtocol == tptFtp ? data.rFtpTransfer.slHostNames.size() : 0;
    if (hosts > static_cast<std::size_t>(kFtpHostRows)) {
        out << kProgram << "note: the configuration window shows the first " << kFtpHostRows << " of the " << hosts
            << " FTP hosts; saving there asks before it removes the others" << std::endl;
    }
    // The number of watching rules is taken from slCRSTypes.
    const std::size_t rules = data.rWatchingRules.slCRSTypes.size();
    if (rules > static_cast<std::size_t>(kRuleRows)) {
        out << kProgram << "note: the configuration window shows the first " << kRuleRows << " of the " << rules
            << " watching rules; saving there asks before it removes the others" << std::endl;
    }
}

int StoreImported(const TEnvironment& environment, const std::string& document, std::ostream& out,
                  std::ostream& err) {
    // The document's values are read into this configurator, which later writes them.
    TConfigurator configurator(environment, nullptr, nullptr);
    try {
        // Parse errors refuse the document before anything on disk is touched.
        ReadConfigurationDocument(document, configurator.ConfigurationData());
    } catch (const EVeltError& e) {
        err << kProgram << "bad configuration document: " << e.what() << std::endl;
        return kRefused;
    }
    // The window's own checks also run before the disk is touched.
    const std::string refusal = WindowRefusal(configurator.ConfigurationData()._rData);
    if (!refusal.empty()) {
        err << kProgram << "bad configuration document: " << refusal << std::endl;
        return kRefused;
    }
    // The copy is taken only after the document has passed both checks, just before the write that
    // might need undoing.
    const TStoredFileBackup backup(ConfigurationFileName(environment));
    // If an existing file cannot be read, a failed write could not be undone, so nothing is
    // written.
    if (!backup.Kept()) {
        err << kProgram << "configuration not imported: the stored configuration cannot be read ( " << backup.Problem()
            << " ); it stays as it is" << std::endl;
        return kRefused;
    }
    try {
        // A second configurator reads what was actually stored, not the data in memory. A throw
        // from the write or from that read puts the copy back.
        configurator.WriteConfiguration();
        // Read back exactly as the program does at start, directories included.
        TConfigurator(environment, nullptr, nullptr).ReadConfiguration();
    } catch (const EVeltError& e) {
        backup.Restore();
        err << kProgram << "configuration not imported: " << e.what() << std::endl;
        return kRefused;
    }
    // Stored all the same: the site may be corrected later, and the program only refuses it.
    const std::string& site = configurator.ConfigurationData()._rData.rProgram.rNewVersion.sSiteCheck;
    if (UpdateSiteDeservesWarning(site)) err << kProgram << UpdateSiteImportWarning(site) << std::endl;
    // The notes go to out, not err, because the import has succeeded.
    TellWhatTheWindowLeavesOut(configurator.ConfigurationData()._rData, out);
    return kDone;
}

}  // namespace

// The lock file sits beside the configuration, named base name plus ".lck". Each of the two
// exception types gives its own exit status; exceptions of other types are not caught here. _lHeld
// becomes true only when StartupOneInstanceOnFile returns normally.
TInstanceLock::TInstanceLock(const TEnvironment& environment, std::ostream& err, const std::string& doing,
                             const std::string& notDone) {
    try {
        StartupOneInstanceOnFile(
            environment.Paths().sCommonApplicationData + environment.ProgramData().sProgramBaseName + ".lck",
            environment.CurrentUserData().sUserName);
        _lHeld = true;
    } catch (const EStartupOneInstanceOnFile& e) {
        _iRefusal = kOtherCopyRuns;
        err << kProgram << "stop the running program before " << doing << ":" << AsLines(e.what()) << std::endl;
    } catch (const EStartupOneInstanceOnFileAccess& e) {
        _iRefusal = kRefused;
        err << kProgram << notDone << ":" << AsLines(e.what()) << std::endl;
    }
}

TInstanceLock::~TInstanceLock() {
    // The lock is a local in ImportConfiguration, so this runs on every return path there. Only a
    // lock actually taken is shut down.
    if (_lHeld) ShutdownOneInstanceOnFile();
}

std::string TInstanceLock::AsLines(const std::string& message) {
    // Tabs are dropped and CRLF becomes LF; for example "a\r\n\tb" becomes "a\nb".
    return ReplaceAll(ReplaceAll(message, "\t", ""), "\r\n", "\n");
}

// Order: elevation, folder, stored data, password, write. No instance lock is taken, because
// export only reads the stored file.
int ExportConfiguration(const TEnvironment& environment, const std::string& fileName,
                        const TPasswordSource& readPassword, std::ostream& out, std::ostream& err) {
    if (!ElevatedOrTold(environment, "exporting the configuration", err)) return kRefused;
    if (!FolderSafeOrTold(environment, "configuration not exported", err)) return kRefused;
    TConfigurationData data(environment);
    std::string problem;
    // Unlike import, export never falls back to defaults: only a readable stored configuration is
    // exported.
    if (!ReadStoredData(environment, data, problem)) {
        err << kProgram << "no readable configuration to export ( " << problem << " )" << std::endl;
        return kRefused;
    }
    // The password is checked only after reading, because its stamp lives in the stored
    // configuration.
    if (!PasswordAccepted(data._rData.sSetupAuthorization, readPassword, err)) return kRefused;
    // Only its owner may read it: the document holds the passwords in clear text. Written
    // as the configuration is, a new file renamed into place: whatever another account put
    // under the name (a link to a file of ours) is replaced, never written through.
    if (fileName.empty() || !platform::ReplacePrivateFile(fileName, ComposeConfigurationDocument(data))) {
        err << kProgram << "cannot write " << fileName << std::endl;
        return kRefused;
    }
    out << kProgram << "configuration exported to " << fileName << std::endl;
    return kDone;
}

// Order: elevation, folder, lock, document, password, store. The lock is held until return,
// covering both the password check and the write.
int ImportConfiguration(const TEnvironment& environment, const std::string& fileName,
                        const TPasswordSource& readPassword, std::ostream& out, std::ostream& err) {
    if (!ElevatedOrTold(environment, "importing a configuration", err)) return kRefused;
    if (!FolderSafeOrTold(environment, "configuration not imported", err)) return kRefused;
    const TInstanceLock lock(environment, err, "importing a configuration", "configuration not imported");
    if (!lock.Held()) return lock.Refusal();
    // An empty name gives no document and never touches the file system.
    const std::optional<std::string> document = fileName.empty() ? std::nullopt : platform::ReadWholeFile(fileName);
    if (!document) {
        err << kProgram << "cannot read " << fileName << std::endl;
        return kRefused;
    }
    // Without a readable configuration the defaults hold, the password among them.
    TConfigurationData stored(environment);
    std::string problem;
    // A half-read record is replaced as a whole by the defaults, so the default password applies
    // rather than whatever parsing left.
    if (!ReadStoredData(environment, stored, problem)) stored._rData = TConfigurationData(environment)._rData;
    if (!PasswordAccepted(stored._rData.sSetupAuthorization, readPassword, err)) return kRefused;
    const int status = StoreImported(environment, *document, out, err);
    if (status == kDone) out << kProgram << "configuration imported from " << fileName << std::endl;
    return status;
}
