#pragma once
// The log lines of a component that holds the configuration: the configuration's stamp
// with the component's marker, then the text; debug lines only while the configuration
// asks for them. Components take it as a base, so that their calls stay Log and Debug.
#include <functional>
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

// While it lives, keeps the first and the last line that its thread writes through
// WriteMarkedLine and that the filter takes (the text after the stamp): a caller that
// ran a piece of work can name what went wrong in the log's own words. Captures nest;
// the innermost one hears the lines.
class TMarkedLineCapture {
public:
    explicit TMarkedLineCapture(std::function<bool(const std::string& text)> filter);
    ~TMarkedLineCapture();
    TMarkedLineCapture(const TMarkedLineCapture&) = delete;
    TMarkedLineCapture& operator=(const TMarkedLineCapture&) = delete;

    // Empty when no line was taken.
    const std::string& First() const { return _sFirst; }
    const std::string& Last() const { return _sLast; }

    // Lines that tell a failure: "error-...", "error whilst ...".
    static bool IsErrorLine(const std::string& text) { return text.rfind("error", 0) == 0; }

private:
    friend void WriteMarkedLine(TLogData*, const TConfigurationData&, const std::string&, const std::string&);
    void Take(const std::string& text);

    std::function<bool(const std::string&)> _fFilter;
    TMarkedLineCapture* _oOuter;
    std::string _sFirst;
    std::string _sLast;
};
