#include "shell/CommandLineSwitches.h"

#include <algorithm>

#include "foundation/VeltUtilsStringOperations.h"

bool NoSplashRequested(const std::vector<std::string>& arguments) {
    return std::any_of(arguments.begin(), arguments.end(),
                       [](const std::string& argument) { return LowerCaseAscii(TrimBlanks(argument)) == "/nosplash"; });
}
