#include "shell/CommandLineSwitches.h"

#include "foundation/VeltCommandLine.h"

bool NoSplashRequested(const std::vector<std::string>& arguments) { return TCommandLine(arguments).HasSwitch("nosplash"); }
