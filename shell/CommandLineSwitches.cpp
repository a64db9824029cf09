#include "shell/CommandLineSwitches.h"

#include <algorithm>

#include "foundation/VeltUtilsStringOperations.h"

bool NoSplashRequested(const std::vector<std::string>& arguments) {
    return std::any_of(arguments.begin(), arguments.end(),
                       [](const std::string& argument) { return LowerCaseAscii(TrimBlanks(argument)) == "/nosplash"; });
}

namespace {

bool Takes(const TKnownSwitch& known, const std::string& argument) {
    const std::string name(known.sName);
    const std::string word = LowerCaseAscii(TrimBlanks(argument));
    switch (known.eForm) {
        case TSwitchForm::SlashOrDashes: return word == "/" + name || word == "--" + name;
        case TSwitchForm::Slash: return word == "/" + name;
        case TSwitchForm::SlashWithValue: return word.rfind("/" + name + "=", 0) == 0;
        case TSwitchForm::ExactWord: return argument == name;
    }
    return false;
}

}  // namespace

bool IsKnownSwitch(const std::string& argument) {
    return std::any_of(aKnownSwitches.begin(), aKnownSwitches.end(),
                       [&](const TKnownSwitch& known) { return Takes(known, argument); });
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
