#pragma once
// Switches of the command line that more than one front end reads, and the list of every
// word the program knows, written as its readers take them.
#include <array>
#include <string>
#include <string_view>
#include <vector>

// "/nosplash" in any case, with blanks around it; "/nosplash=1" does not count.
bool NoSplashRequested(const std::vector<std::string>& arguments);

// How a reader of the command line recognises a known word.
enum class TSwitchForm {
    SlashOrDashes,  // "/name" or "--name", in any case, blanks around it ignored
    Slash,          // "/name", in any case, blanks around it ignored
    SlashWithValue, // "/name=VALUE": the part up to "=" in any case, blanks around it ignored
    ExactWord,      // "name" exactly as written
};

struct TKnownSwitch {
    std::string_view sName;
    TSwitchForm eForm;
};

inline constexpr std::array<TKnownSwitch, 7> aKnownSwitches{{
    {"version", TSwitchForm::SlashOrDashes},
    {"help", TSwitchForm::SlashOrDashes},
    {"headless", TSwitchForm::SlashOrDashes},
    {"nosplash", TSwitchForm::Slash},
    {"exportconfig", TSwitchForm::SlashWithValue},
    {"importconfig", TSwitchForm::SlashWithValue},
    {"start_watch", TSwitchForm::ExactWord},
}};

// True when some known switch takes the argument as given.
bool IsKnownSwitch(const std::string& argument);

// The arguments no known switch takes, in their order, as given. The program still starts
// with them: desktop launchers may pass words of their own.
std::vector<std::string> UnknownSwitches(const std::vector<std::string>& arguments);

// The line standard error gets for an unknown switch: names it, points to --help.
std::string UnknownSwitchLine(const std::string& argument);
