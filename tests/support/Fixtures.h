#pragma once
// The chain of test fixtures: a sandbox, then the environment the program reads on its
// fake platform, then a user who may change the machine's configuration. A test's
// fixture derives from the step that gives what it needs and adds its own collaborators.
#include <gtest/gtest.h>

#include "foundation/VeltEnvironment.h"
#include "tests/support/Sandbox.h"

// Options that make the program's temporary folder, where a test sends or downloads.
inline TEnvironmentOptions TemporaryFolder() {
    TEnvironmentOptions options;
    options.lCreateUserLocalTempPath = true;
    return options;
}

// Options that make the program's data folder, and its temporary folder too when asked.
inline TEnvironmentOptions ProgramFolders(bool withTemporaryFolder = false) {
    TEnvironmentOptions options;
    options.lCreateCommonApplicationDataPath = true;
    options.lCreateUserLocalTempPath = withTemporaryFolder;
    return options;
}

// A temporary folder with its own XDG homes, and a fake platform answering from it.
class TSandboxedTest : public ::testing::Test {
protected:
    TSandbox sandbox;
};

// The environment on the sandbox's platform, with the program folders the options make.
class TEnvironmentTest : public TSandboxedTest {
protected:
    explicit TEnvironmentTest(const TEnvironmentOptions& options = {}) : environment(options, sandbox.platform) {}

    TEnvironment environment;
};

// An elevated user, who may store and change the configuration, with the program's folders.
class TElevatedTest : public TEnvironmentTest {
protected:
    explicit TElevatedTest(bool withTemporaryFolder = false) : TEnvironmentTest(ProgramFolders(withTemporaryFolder)) {
        sandbox.platform.lRunningElevated = true;
    }
};
