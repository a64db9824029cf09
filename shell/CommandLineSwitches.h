#pragma once
// Switches of the command line that more than one front end reads.
#include <string>
#include <vector>

// "/nosplash" (or "--nosplash") in any case, with blanks around it; "/nosplash=1" does
// not count.
bool NoSplashRequested(const std::vector<std::string>& arguments);
