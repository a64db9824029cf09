#pragma once
// What the main window shows for each program state, as data: the caption, the tray's
// hint and picture, each button's enabled, default and cancel settings, where the focus
// goes and the status picture. Every front end draws from it, so the windowed program
// and the headless one never disagree.
#include <cstdint>
#include <optional>
#include <string>

class TConfigurationData;

enum TTrayPicture : int { tpNotWatching = 0, tpWatching = 1, tpSending = 2, tpSendingFailed = 3 };
enum TStatusPicture : int { spNotWatching = 0, spWatchingPlainFtp = 1, spWatchingSecured = 2 };
enum class TMainButton { None, Start, Stop, Setup, Exit };

struct TButtonPresentation {
    bool lEnabled = false;
    bool lDefault = false;  // reacts to Enter
    bool lCancel = false;   // reacts to Escape

    bool operator==(const TButtonPresentation&) const = default;
};

struct TTrayPresentation {
    std::string sHint;
    TTrayPicture iPicture = tpNotWatching;

    bool operator==(const TTrayPresentation&) const = default;
};

struct TMainWindowPresentation {
    std::string sCaption;
    // Absent: the tray keeps what it shows.
    std::optional<TTrayPresentation> rTray;
    // False: the buttons and the focus keep their settings.
    bool lButtonsChange = false;
    TButtonPresentation rStart, rStop, rSetup, rExit;
    TMainButton tFocus = TMainButton::None;
};

TMainWindowPresentation PresentationOfState(std::int32_t state);

// Panel 5 of the status bar: whether the program watches, and over what kind of link.
TStatusPicture StatusPictureOf(std::int32_t state, const TConfigurationData& configuration);

// The tray for a sending message of the send engines; absent for any other message.
std::optional<TTrayPresentation> TrayForSendingMessage(unsigned message);
