/*
 * Parses each argument once into a prefix, a lower-case name and an optional value, then answers
 * every query by scanning that parsed list in order.
 */
#include "foundation/VeltCommandLine.h"

#include <algorithm>

#include "foundation/VeltUtilsStringOperations.h"

namespace {

std::string PrefixOf(const std::string& text) {
    // "--" is tried before "-"; otherwise "--name" would read as prefix "-" with name "-name".
    for (const char* prefix : {"--", "/", "-"}) {
        if (text.rfind(prefix, 0) == 0) return prefix;
    }
    return "";
}

}  // namespace

TCommandLine::TCommandLine(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) _aArguments.push_back(Read(argument));
}

TCommandLineArgument TCommandLine::Read(const std::string& argument) {
    const std::string text = TrimBlanks(argument);
    // Only the first "=" splits: " /Log=a=b " gives prefix "/", name "log" and value "a=b", while
    // sGiven keeps the blanks.
    const std::size_t equals = text.find('=');
    const std::string key = text.substr(0, equals);
    TCommandLineArgument read;
    read.sGiven = argument;
    read.sPrefix = PrefixOf(key);
    read.sName = LowerCaseAscii(key.substr(read.sPrefix.size()));
    // "/x=" yields an empty but present value, so HasSwitch rejects it while SwitchValue returns
    // "".
    if (equals != std::string::npos) read.sValue = text.substr(equals + 1);
    return read;
}

const TCommandLineArgument* TCommandLine::Find(const std::string& key) const {
    // The key goes through the same parsing, so prefixes must match exactly: "-x" does not find
    // "/x".
    const TCommandLineArgument wanted = Read(key);
    const auto found = std::find_if(_aArguments.begin(), _aArguments.end(), [&](const TCommandLineArgument& argument) {
        return argument.sPrefix == wanted.sPrefix && argument.sName == wanted.sName;
    });
    return found == _aArguments.end() ? nullptr : &*found;
}

bool TCommandLine::HasSwitch(const std::string& name) const {
    const std::string wanted = LowerCaseAscii(name);
    return std::any_of(_aArguments.begin(), _aArguments.end(), [&](const TCommandLineArgument& argument) {
        return argument.IsSwitch() && argument.sName == wanted && !argument.sValue;
    });
}

std::optional<std::string> TCommandLine::SwitchValue(const std::string& name) const {
    const std::string wanted = LowerCaseAscii(name);
    for (const TCommandLineArgument& argument : _aArguments) {
        // The first matching argument wins.
        if (argument.IsSwitch() && argument.sName == wanted && argument.sValue) return argument.sValue;
    }
    return std::nullopt;
}

bool TCommandLine::HasWord(const std::string& word) const {
    // Compares the untrimmed original text, case included.
    return std::any_of(_aArguments.begin(), _aArguments.end(),
                       [&](const TCommandLineArgument& argument) { return argument.sGiven == word; });
}
