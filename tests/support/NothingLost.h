#pragma once
// The promise the agent keeps for every input, whatever breaks: the file is still in its
// data folder as it was, or it was sent, and then it is both on the server and in the
// backup folder, with the same bytes everywhere. Every fault test ends with this check.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

// inputs: name -> content of the files written into one rule's data folder. A sent input
// is looked for under its transfer names: code "_" stem, the session's suffix (with a
// number in front where a name repeats in a session), extension; on the server anywhere
// below one of the store folders.
::testing::AssertionResult NothingLost(const std::map<std::string, std::string>& inputs, const std::string& dataDir,
                                       const std::string& bakDir, const std::vector<std::string>& storeDirs,
                                       const std::string& code);
