#pragma once
// Message box texts are laid out for a window, with tabs and CR LF. These turn them into
// what a terminal, a plain dialog or the log wants.
#include <string>

#include "shell/UserInterface.h"

const char* MessageKindText(TMessageKind kind);
const char* MessageButtonText(TMessageButton button);

// Lines separated by "\n", without tabs and without empty lines at either end.
std::string MessageBoxPlainText(const std::string& text);

// One log line telling who answered the box, what it said and the answer:
// who + " message box ( warning ): text ( answered: yes )".
std::string MessageBoxLogLine(const std::string& who, const TMessageBoxRequest& request, TMessageButton answer);
