#pragma once
// Switches of the command line that more than one front end reads, and the list of every
// word the program knows, as the one command-line reader (foundation/VeltCommandLine)
// takes them.
#include <array>
#include <string>
#include <string_view>
#include <vector>

// "/nosplash" (or "--nosplash") in any case, with blanks around it; "/nosplash=1" does
// not count.
bool NoSplashRequested(const std::vector<std::string>& arguments);

// How the program reads a known word.
enum class TSwitchForm {
    Plain,      // "/name" or "--name" without a value
    WithValue,  // "/name=VALUE" or "--name=VALUE"
    ExactWord,  // "name" exactly as written
};

struct TKnownSwitch {
    std::string_view sName;
    TSwitchForm eForm;
};

inline constexpr std::array<TKnownSwitch, 15> aKnownSwitches{{
    {"version", TSwitchForm::Plain},
    {"help", TSwitchForm::Plain},
    {"headless", TSwitchForm::Plain},
    {"nosplash", TSwitchForm::Plain},
    {"exportconfig", TSwitchForm::WithValue},
    {"importconfig", TSwitchForm::WithValue},
    {"acceptcert", TSwitchForm::Plain},
    {"acceptcert", TSwitchForm::WithValue},
    {"start_watch", TSwitchForm::ExactWord},
    {"metrics-file", TSwitchForm::WithValue},
    {"status", TSwitchForm::Plain},
    {"json", TSwitchForm::Plain},
    {"failing-critical", TSwitchForm::WithValue},
    {"waiting-critical", TSwitchForm::WithValue},
    {"certificate-warning", TSwitchForm::WithValue},
}};

// True when some known switch takes the argument as given.
bool IsKnownSwitch(const std::string& argument);

// The arguments no known switch takes, in their order, as given. The program still starts
// with them: desktop launchers may pass words of their own.
std::vector<std::string> UnknownSwitches(const std::vector<std::string>& arguments);

// The line standard error gets for an unknown switch: names it, points to --help.
std::string UnknownSwitchLine(const std::string& argument);
