#pragma once
// What the configurator asks of the configuration window: edit the data, have the saved
// configuration written, and say whether the administrator saved. The front end
// implements it; tests script it.
#include <functional>
#include <string>

class TConfigurationData;

class TConfigurationScreenPort {
public:
    static constexpr int kSaved = 1;
    static constexpr int kCancelled = 2;

    // Writes the configuration for good; empty when it is written, else why it is not.
    using TStore = std::function<std::string(const TConfigurationData&)>;

    virtual ~TConfigurationScreenPort() = default;
    // kSaved once the administrator saved and store wrote the new configuration: only
    // then does the data hold it. kCancelled otherwise, the data as it was (but for the
    // certificates accepted on the way). An unassigned store writes nothing.
    virtual int Show(TConfigurationData& data, const TStore& store) = 0;
    int Show(TConfigurationData& data) { return Show(data, {}); }
};
