#pragma once
// The HTML help: where the file is, and the address of one topic in it.
#include <cstdint>
#include <optional>
#include <string>

// The help file as the program names it (beside the program file, as in a build tree),
// else the file of that name in ../share/zelkotransfer/ from the program's folder (an
// installed program); none when neither exists.
std::optional<std::string> LocateHelpFile(const std::string& helpFile);

// The anchor of a help context: "topic-200000".
std::string HelpTopicAnchor(std::int32_t helpContext);
