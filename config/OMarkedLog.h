#pragma once
// The log lines of a component that holds the configuration: the configuration's stamp
// with the component's marker, then the text; debug lines only while the configuration
// asks for them. Components take it as a base, so that their calls stay Log and Debug.
#include <string>

class TConfigurationData;
class TLogData;

// One line with the configuration's stamp for the marker; nothing without log data.
void WriteMarkedLine(TLogData* logData, const TConfigurationData& configurationData, const std::string& marker,
                     const std::string& text);

class TMarkedLog {
public:
    // Keeps the links only: the component checks them in its own order.
    TMarkedLog(const TConfigurationData* configurationData, TLogData* logData, std::string marker)
        : _oMarkedConfiguration(configurationData), _oMarkedLogData(logData), _sMarker(std::move(marker)) {}

    bool DebugMode() const;
    void Log(const std::string& text) const;
    // "[debug] " and the text, in debug mode only.
    void Debug(const std::string& text) const;
    // As Debug, for callers that were handed the debug flag.
    void LogDebug(bool lDebugModeInLog, const std::string& text) const;

private:
    const TConfigurationData* _oMarkedConfiguration;
    TLogData* _oMarkedLogData;
    std::string _sMarker;
};
