#pragma once
// Opens documents with the desktop's default programs: the HTML help at a topic, the log
// file. A failure comes back as a text for the person, never as silence.
#include <QUrl>
#include <cstdint>
#include <functional>
#include <string>

class TDesktopOpener {
public:
    // The desktop's opener (xdg-open behind it); tests stand in for it.
    std::function<bool(const QUrl&)> fOpenUrl;

    TDesktopOpener();

    // Empty when the help was opened at the topic; otherwise what went wrong.
    std::string OpenHelpTopic(const std::string& helpFile, std::int32_t helpContext) const;
    // Empty when the file was opened; otherwise what went wrong.
    std::string OpenFile(const std::string& fileName) const;
};
