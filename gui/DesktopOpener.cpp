/*
 * Turns a help topic or a file name into a local file URL and hands it to fOpenUrl. Each method
 * returns an empty string on success, or a message ending with the path it tried in parentheses,
 * so a caller only tests for emptiness.
 */
#include "gui/DesktopOpener.h"

#include <QDesktopServices>
#include <QFileInfo>

#include "shell/HelpTopic.h"

TDesktopOpener::TDesktopOpener() : fOpenUrl([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {}

std::string TDesktopOpener::OpenHelpTopic(const std::string& helpFile, std::int32_t helpContext) const {
    const std::optional<std::string> found = LocateHelpFile(helpFile);
    if (!found) return "The help file cannot be found.\n\n( " + helpFile + " )";
    QUrl url = QUrl::fromLocalFile(QString::fromStdString(*found));
    // The topic is reached through the URL fragment that HelpTopicAnchor makes from the help
    // context.
    url.setFragment(QString::fromStdString(HelpTopicAnchor(helpContext)));
    if (!fOpenUrl(url)) return "The help cannot be shown: no program to show it was found.\n\n( " + *found + " )";
    return {};
}

std::string TDesktopOpener::OpenFile(const std::string& fileName) const {
    const QString name = QString::fromStdString(fileName);
    if (!QFileInfo(name).isFile()) return "The file cannot be found.\n\n( " + fileName + " )";
    if (!fOpenUrl(QUrl::fromLocalFile(name))) {
        return "The file cannot be shown: no program to show it was found.\n\n( " + fileName + " )";
    }
    return {};
}
