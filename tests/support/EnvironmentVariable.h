#pragma once
// Sets (or, given none, removes) an environment variable of the test process for the
// object's lifetime, then puts back what was there.
#include <cstdlib>
#include <optional>
#include <string>

class TEnvironmentVariable {
public:
    TEnvironmentVariable(const char* name, const std::optional<std::string>& value) : _name(name) {
        if (const char* old = std::getenv(name)) _old = old;
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ~TEnvironmentVariable() {
        if (_old) setenv(_name, _old->c_str(), 1);
        else unsetenv(_name);
    }
    TEnvironmentVariable(const TEnvironmentVariable&) = delete;
    TEnvironmentVariable& operator=(const TEnvironmentVariable&) = delete;

private:
    const char* _name;
    std::optional<std::string> _old;
};
