/*
 * Works out, at construction, the program's folders, its name, version and machine licence text,
 * the user name and the parsed command line from a TPlatform. The live questions ask the platform
 * again at each call. The constructor reads the performance counter first, then the folders,
 * program data, user name and command line. ReadAgain repeats the middle three and leaves the
 * counter, thread count and command line as they were. A folder falls back to the program file's
 * own directory when the platform has no base for it.
 */
#include "foundation/VeltEnvironment.h"

#include <cstdio>
#include <filesystem>

#include "VersionInfo.h"
#include "foundation/VeltDigitalStamps.h"
#include "foundation/VeltUtilsMiscellaneous.h"
#include "foundation/VeltUtilsStringOperations.h"
#include "foundation/VeltUtilsDateTimeOperations.h"
#include "foundation/platform/PrivateFiles.h"

namespace {

// Used for both levels of the program's folders, and once for the common-files folder.
const std::string kProductFolder = "ZELKO KMR Transfer";

std::string WithSeparator(const std::string& directory) {
    return !directory.empty() && directory.back() == '/' ? directory : directory + "/";
}

// base/ZELKO KMR Transfer/ZELKO KMR Transfer/ (the program's own two folder levels).
std::string ProgramFolderIn(const std::string& base) {
    return WithSeparator(base) + kProductFolder + "/" + kProductFolder + "/";
}

// The program's folder (both of its own levels) is for its owner only; missing parents
// are made so too. A directory that cannot be created is not reported: the files in it
// fail later where they are used, with their own messages.
void CreateWhenMissing(const std::string& programFolder, bool create) {
    if (!create) return;
    // Trace, with P for the product folder: "D:/Data/P/P/" gives leaf "D:/Data/P/P" and parent
    // "D:/Data/P". The parent is made first because the leaf lies inside it.
    const std::string leaf = programFolder.substr(0, programFolder.size() - 1);  // without its "/"
    platform::CreatePrivateDirectory(leaf.substr(0, leaf.rfind('/')), true);
    platform::CreatePrivateDirectory(leaf, true);
}

// "3.9.28.831" -> "3.9.28"; nothing when there is no third ".".
std::string FirstThreeComponents(const std::string& fileVersion) {
    std::size_t dots = 0;
    for (std::size_t i = 0; i < fileVersion.size(); ++i) {
        if (fileVersion[i] == '.' && ++dots == 3) return fileVersion.substr(0, i);
    }
    const auto second = fileVersion.find('.', fileVersion.find('.') + 1);
    return second == std::string::npos ? std::string() : fileVersion.substr(0, second + 1);
}

}  // namespace

TEnvironment::TEnvironment(const TEnvironmentOptions& options, const TPlatform& platform) : _platform(platform) {
    // Taken before anything else, so PreciseTextTimeStampRelative counts from the very start of
    // construction.
    _iTSCCounter0 = _platform.PerformanceCounter();
    ReadWindowsData(options);
    ReadProgramData();
    ReadUserName();
    _rRunInfo.iRunningThreads = 1;
    // Read only here: ReadAgain keeps the command line parsed at construction.
    ReadCommandLine();
}

void TEnvironment::ReadAgain() {
    ReadWindowsData({});
    ReadProgramData();
    ReadUserName();
}

std::string TEnvironment::ProgramDirectory() const {
    // The program file's directory with a trailing "/": "C:/Tools/prog.exe" gives "C:/Tools/".
    return WithSeparator(std::filesystem::path(_platform.ProgramFile()).parent_path().string());
}

void TEnvironment::ReadWindowsData(const TEnvironmentOptions& options) {
    TEnvironmentWindows& windows = _rWindows;
    TEnvironmentPaths& paths = windows.rPaths;
    const std::string fallback = ProgramDirectory();
    windows.lVistaOrNewer = _platform.OsMajorVersion() >= 5;

    const auto programFolder = [&](const std::optional<std::string>& base, bool create) {
        if (!base) return fallback;
        const std::string directory = ProgramFolderIn(*base);
        CreateWhenMissing(directory, create);
        return directory;
    };
    paths.sCommonApplicationData =
        programFolder(_platform.CommonAppDataBase(), options.lCreateCommonApplicationDataPath);
    const auto commonFiles = _platform.CommonFilesBase();
    // One level only and never created: base/P/, unlike the two-level folders around it.
    paths.sCommonFilesDir = commonFiles ? WithSeparator(*commonFiles) + kProductFolder + "/" : fallback;
    paths.sUserLocalApplicationData =
        programFolder(_platform.UserLocalAppDataBase(), options.lCreateUserLocalApplicationDataPath);
    paths.sUserApplicationData = programFolder(_platform.UserAppDataBase(), options.lCreateUserApplicationDataPath);
    const auto localBase = _platform.UserLocalAppDataBase();
    // Built as base/Temp/P/P/ under the user's local base. It is created only when that base
    // exists and lCreateUserLocalTempPath is set, so the fallback directory is never created.
    paths.sUserLocalTemp = localBase ? ProgramFolderIn(WithSeparator(*localBase) + "Temp") : fallback;
    if (localBase) CreateWhenMissing(paths.sUserLocalTemp, options.lCreateUserLocalTempPath);

    // 0, 1 and 2 map to the three named start ways; any other value, negatives included, gives
    // twswUndefined.
    switch (_platform.CleanBootMetric()) {
        case 0: windows.tWinStartWay = twswNormal; break;
        case 1: windows.tWinStartWay = twswFailsafe; break;
        case 2: windows.tWinStartWay = twswFailsafeNet; break;
        default: windows.tWinStartWay = twswUndefined; break;
    }
}

std::optional<TUnsafeFolder> UnsafeProgramFolder(const TEnvironment& environment, bool withTemporaryFolder) {
    // The data folder is checked first, so it is the one reported when both are unsafe.
    std::vector<std::string> folders = {environment.Paths().sCommonApplicationData};
    if (withTemporaryFolder) folders.push_back(environment.Paths().sUserLocalTemp);
    for (const std::string& folder : folders) {
        if (std::string reason = platform::UnsafeFolderReason(folder); !reason.empty()) {
            return TUnsafeFolder{folder, std::move(reason)};
        }
    }
    return std::nullopt;
}

TProgramCredits ProgramCredits() {
    // Built only from compiled-in version info with no platform call, which is why it can be shown
    // before a TEnvironment exists.
    return {FirstThreeComponents(versioninfo::kFileVersion), versioninfo::kAuthor, versioninfo::kLegalCopyright};
}

void TEnvironment::ReadProgramData() {
    TEnvironmentProgramData& data = _rProgramData;
    const std::string programFile = _platform.ProgramFile();
    // "C:/Tools/prog.exe" gives ".exe", the full name "C:/Tools/prog" and the base name "prog".
    const std::string extension = std::filesystem::path(programFile).extension().string();
    // Every occurrence of the extension goes, as the program's names have always been built;
    // a program file without extension keeps its full path.
    data.sProgramFullName = ReplaceAll(programFile, extension, "");
    // The last component of the full name: removing the directory text from it, as the
    // names were once built, leaves a path when the directory itself held the extension.
    data.sProgramBaseName = std::filesystem::path(data.sProgramFullName).filename().string();

    const TProgramCredits credits = ProgramCredits();
    data.sProgramVersion = credits.sVersion;
    data.sProgramAuthor = credits.sAuthor;
    data.sProgramCopyright = credits.sCopyright;

    // The licence text depends only on the volume serial the platform reports, so it stays the
    // same across runs on one machine.
    const std::string digest = StampMd5(GetProgramVolumeSerial(_platform));
    data.sProgramLicenceb = digest;
    const std::string upper = UpperCaseAscii(digest);
    // Splits the upper-cased digest into four groups of 8 characters joined by "-". The 32-digit
    // digest fills them exactly.
    data.sProgramLicence = upper.substr(0, 8) + "-" + upper.substr(8, 8) + "-" + upper.substr(16, 8) + "-" +
                           upper.substr(24, 8);
}

void TEnvironment::ReadUserName() { _rCurrentUserData.sUserName = _platform.LogonUserName(); }

void TEnvironment::ReadCommandLine() {
    _oCommandLine = TCommandLine(_platform.CommandLineArguments());
    _rCmdLineArgs.slList.clear();
    // Each entry is prefix, name, "=" and the lower-cased value: "-Port" with value "ABC" gives
    // "-Port=abc". Only the value is lower-cased here.
    for (const TCommandLineArgument& argument : _oCommandLine.Arguments()) {
        // A bare switch gets an empty value.
        _rCmdLineArgs.slList.push_back(argument.sPrefix + argument.sName + "=" +
                                       LowerCaseAscii(argument.sValue.value_or("")));
    }
}

bool TEnvironment::FindCmdLineArg(const std::string& argumentName) const {
    return _oCommandLine.Find(argumentName) != nullptr;
}

std::string TEnvironment::GetCmdLineArgValue(const std::string& argumentName) const {
    if (const TCommandLineArgument* argument = _oCommandLine.Find(argumentName)) {
        return LowerCaseAscii(argument->sValue.value_or(""));
    }
    throw EEnvironment("TEnvironment error: command line argument " + LowerCaseAscii(argumentName) +
                       " does not exist");
}

std::string TEnvironment::PreciseTextTimeStampRelative() const {
    // Counter units since construction, not converted to time; a negative difference is clamped to
    // 0.
    const long long ticks = _platform.PerformanceCounter() - _iTSCCounter0;
    char digits[32];
    std::snprintf(digits, sizeof digits, "%016lld", ticks < 0 ? 0LL : ticks);
    // %016lld pads to at least 16 digits, and a longer number keeps only its last 16. For example,
    // 1234567 gives "0000000001234567", shown as "0000 0000 0123 4567".
    const std::string text = std::string(digits).substr(std::string(digits).size() - 16);
    return text.substr(0, 4) + " " + text.substr(4, 4) + " " + text.substr(8, 4) + " " + text.substr(12, 4);
}

std::string TEnvironment::GetLogDataStamp(bool debugMode, const std::string& suffix) const {
    std::string stamp = debugMode ? "[ " + NowAsText() + " - " + PreciseTextTimeStampRelative() + " ] "
                                  : "[ " + NowAsText() + " ] ";
    // A suffix of blanks only adds nothing; "  ftp " makes "[ T ] ftp ".
    const std::string trimmed = TrimBlanks(suffix);
    if (!trimmed.empty()) stamp += trimmed + " ";
    return stamp;
}

std::string TEnvironment::GetLogDebugDataStamp(bool debugMode, const std::string& suffix) const {
    return GetLogDataStamp(debugMode, suffix) + (debugMode ? "[debug] " : "");
}

std::string TEnvironment::LocalIP() const { return GetLocalIPAddress(_platform); }

TProxySettings TEnvironment::IEProxySettings(const std::string& url) const { return ReadIEProxySettings(url, _platform); }

std::uint8_t TEnvironment::MemoryLoad() const {
    const int load = _platform.MemoryLoad();
    return static_cast<std::uint8_t>(load < 0 ? 0 : (load > 100 ? 100 : load));
}

bool TEnvironment::UserIsAdmin() const { return _platform.UserInAdminGroup(); }

std::string TEnvironment::MachineName() const { return _platform.ComputerName(); }

std::string TEnvironment::HttpPostBoundary() const {
    // Built from the licence text, so it is the same on one machine across runs. It relies on
    // ReadProgramData having run, as the constructor ensures.
    return "_http_post_boundary_ZELKOTRANSFER_" + _rProgramData.sProgramLicence + "_";
}

bool TEnvironment::LocalTimeSettingsValid() const { return _platform.TimeZone().lKnown; }

int TEnvironment::TimeShiftUTC() const {
    const TTimeZoneInfo zone = _platform.TimeZone();
    // An unknown zone answers 0, the same as UTC itself; LocalTimeSettingsValid tells the two
    // apart.
    return zone.lKnown ? zone.iBiasMinutes : 0;
}

bool TEnvironment::DaylightTime() const { return _platform.TimeZone().lDaylight; }

bool TEnvironment::FormatTime24() const { return _platform.Locale24HourClock(); }
