/*
 * Checks command-line arguments against aKnownSwitches. An argument is known if any entry takes
 * it, either as an exact word or as a switch of that name carrying a value exactly when the entry
 * wants one. UnknownSwitches keeps the unknown arguments in their original order, duplicates
 * included.
 */
#include "shell/CommandLineSwitches.h"

#include <algorithm>
#include <iterator>

#include "foundation/VeltCommandLine.h"

bool NoSplashRequested(const std::vector<std::string>& arguments) { return TCommandLine(arguments).HasSwitch("nosplash"); }

namespace {

// A WithValue entry rejects the switch given without a value, and any other switch form rejects
// one given with a value. An ExactWord entry compares the text as given, not the parsed name.
bool Takes(const TKnownSwitch& known, const TCommandLineArgument& read) {
    if (known.eForm == TSwitchForm::ExactWord) return read.sGiven == known.sName;
    const bool wantsValue = known.eForm == TSwitchForm::WithValue;
    return read.IsSwitch() && read.sName == known.sName && read.sValue.has_value() == wantsValue;
}

}  // namespace

bool IsKnownSwitch(const std::string& argument) {
    const TCommandLineArgument read = TCommandLine::Read(argument);
    return std::any_of(aKnownSwitches.begin(), aKnownSwitches.end(),
                       [&](const TKnownSwitch& known) { return Takes(known, read); });
}

std::vector<std::string> UnknownSwitches(const std::vector<std::string>& arguments) {
    std::vector<std::string> unknown;
    std::copy_if(arguments.begin(), arguments.end(), std::back_inserter(unknown),
                 [](const std::string& argument) { return !IsKnownSwitch(argument); });
    return unknown;
}

std::string UnknownSwitchLine(const std::string& argument) {
    return "zelkotransfer: unknown switch \"" + argument + "\" ignored; zelkotransfer --help lists the switches";
}
