#pragma once
// The one reader of the program's command line. Every argument is read the same way:
// blanks around it do not count, its name (up to the first "=") is compared ignoring
// case, and what follows the "=" is its value as typed. A switch is written "/name" or
// "--name"; a word ("start_watch") has no prefix and is taken only exactly as written.
#include <optional>
#include <string>
#include <vector>

struct TCommandLineArgument {
    std::string sGiven;                 // the argument as given
    std::string sPrefix;                // "/", "--", "-" or "" for a word
    std::string sName;                  // lower case, without prefix and value
    std::optional<std::string> sValue;  // after the first "=", as typed

    // "/name" or "--name" (with or without a value), not a word or "-name".
    bool IsSwitch() const { return sPrefix == "/" || sPrefix == "--"; }
};

class TCommandLine {
public:
    // arguments: the command-line arguments 1..n as given.
    explicit TCommandLine(const std::vector<std::string>& arguments);

    // "/name" or "--name" without a value.
    bool HasSwitch(const std::string& name) const;
    // The value of "/name=VALUE" or "--name=VALUE".
    std::optional<std::string> SwitchValue(const std::string& name) const;
    // The word exactly as given: "start_watch", neither "START_WATCH" nor " start_watch".
    bool HasWord(const std::string& word) const;
    // The first argument written as key ("/nosplash", "start_watch": prefix and name, any
    // case), with or without a value; null when there is none.
    const TCommandLineArgument* Find(const std::string& key) const;
    // Every argument as read, in order (for a look at what nobody asked for).
    const std::vector<TCommandLineArgument>& Arguments() const { return _aArguments; }

    static TCommandLineArgument Read(const std::string& argument);

private:
    std::vector<TCommandLineArgument> _aArguments;
};
