/*
 * Maps each program state to what the main window shows, through a fixed table with one row per
 * state from stStart to stFinishing. It also picks the status-bar picture from the state and the
 * configured upload protocol, and the tray from the send engines' messages. A state outside that
 * range gets only the product name as its caption and leaves everything else at its defaults.
 */
#include "shell/MainWindowPresentation.h"

#include "config/OConfigurationData.h"
#include "foundation/MessagePoster.h"
#include "shell/OController.h"

namespace {

const std::string kProductName = "ZELKO KMR Transfer";

// The three flags are enabled, default and cancel, in that order; kOff leaves all three false.
constexpr TButtonPresentation kOff{};
constexpr TButtonPresentation kOn{true, false, false};
constexpr TButtonPresentation kOnDefault{true, true, false};
constexpr TButtonPresentation kOnCancel{true, false, true};
constexpr TButtonPresentation kOnDefaultCancel{true, true, true};

// One row of kStateRows. Rows whose lButtonsChange is false leave the four buttons empty, because
// the front ends keep the buttons' earlier settings then.
struct TStateRow {
    const char* sCaption;
    const char* sTrayHint;  // null: the tray keeps what it shows
    TTrayPicture iTrayPicture;
    bool lButtonsChange;
    TButtonPresentation rStart, rStop, rSetup, rExit;
    TMainButton tFocus;
};

// Indexed by state - 1.
const TStateRow kStateRows[] = {
    {"start", nullptr, tpNotWatching, true, kOff, kOff, kOff, kOff, TMainButton::None},
    {"not configured yet", "not configured yet", tpNotWatching, true, kOff, kOff, kOnDefault, kOnCancel,
     TMainButton::Setup},
    {"configuration", "configuration", tpNotWatching, true, kOff, kOff, kOff, kOff, TMainButton::None},
    {"idle", "idle", tpNotWatching, true, kOnDefault, kOff, kOn, kOnCancel, TMainButton::Start},
    {"new version found whilst idle", "new version found whilst idle", tpNotWatching, false, {}, {}, {}, {},
     TMainButton::None},
    // The tray hint keeps its two blanks: it is the program's own text.
    {"user logs off detected whilst idle", "user logs off detected  whilst idle", tpNotWatching, false, {}, {}, {}, {},
     TMainButton::None},
    {"watching", "watching", tpWatching, true, kOff, kOnDefaultCancel, kOff, kOff, TMainButton::Stop},
    {"new version found whilst watching", "new version found whilst watching", tpWatching, false, {}, {}, {}, {},
     TMainButton::None},
    {"user logs off detected whilst watching", "user logs off detected whilst watching", tpWatching, false, {}, {},
     {}, {}, TMainButton::None},
    {"finishing", nullptr, tpNotWatching, true, kOff, kOff, kOff, kOff, TMainButton::None},
};

}  // namespace

TMainWindowPresentation PresentationOfState(std::int32_t state) {
    TMainWindowPresentation result;
    // The range check keeps kStateRows[state - 1] inside the table.
    if (state < stStart || state > stFinishing) {
        result.sCaption = kProductName;
        return result;
    }
    const TStateRow& row = kStateRows[state - 1];
    // For example, the idle row gives "ZELKO KMR Transfer - idle".
    result.sCaption = kProductName + " - " + row.sCaption;
    // The start and finishing rows have a null hint, so rTray stays absent and the tray keeps what
    // it shows.
    if (row.sTrayHint != nullptr) result.rTray = TTrayPresentation{kProductName + " " + row.sTrayHint, row.iTrayPicture};
    result.lButtonsChange = row.lButtonsChange;
    result.rStart = row.rStart;
    result.rStop = row.rStop;
    result.rSetup = row.rSetup;
    result.rExit = row.rExit;
    result.tFocus = row.tFocus;
    return result;
}

TStatusPicture StatusPictureOf(std::int32_t state, const TConfigurationData& configuration) {
    if (state != stWatching) return spNotWatching;
    const TConfigurationDataRecord& data = configuration._rData;
    // HTTP counts as secured whatever the FTP flag says; FTP counts only when its secure flag is
    // set.
    const bool secured = data.ptUploadProtocol == tptHttp || data.rFtpTransfer.lSecure;
    return secured ? spWatchingSecured : spWatchingPlainFtp;
}

// Any other message gives nullopt, so a caller can pass every message through and act only on a
// present result.
std::optional<TTrayPresentation> TrayForSendingMessage(unsigned message) {
    switch (message) {
        case WM_SENDINGSTARTED: return TTrayPresentation{kProductName + " sending", tpSending};
        case WM_SENDINGDONE: return TTrayPresentation{kProductName + " watching", tpWatching};
        case WM_SENDINGFAILED: return TTrayPresentation{kProductName + " error-while sending files", tpSendingFailed};
        default: return std::nullopt;
    }
}
