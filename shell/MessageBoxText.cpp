/*
 * Turns message-box texts, which are laid out with tabs and CR LF, into plain multi-line text or
 * into a single log line. Unknown kinds fall back to "information" and unknown buttons to "none".
 */
#include "shell/MessageBoxText.h"

#include "foundation/VeltUtilsStringOperations.h"

namespace {

// A log line holds one line.
std::string AsLogText(const std::string& text) {
    // Tabs go first. CR LF is replaced before a lone LF, since replacing "\n" first would leave a
    // stray "\r". Blanks are then squeezed and trimmed, e.g. "a\r\n\tb" becomes "a b".
    return TrimBlanks(SqueezeBlanks(ReplaceAll(ReplaceAll(ReplaceAll(text, "\t", ""), "\r\n", " "), "\n", " ")));
}

}  // namespace

const char* MessageKindText(TMessageKind kind) {
    switch (kind) {
        case TMessageKind::Warning: return "warning";
        case TMessageKind::Error: return "error";
        case TMessageKind::Confirmation: return "confirmation";
        default: return "information";
    }
}

const char* MessageButtonText(TMessageButton button) {
    switch (button) {
        case mbOK: return "ok";
        case mbCancel: return "cancel";
        case mbYes: return "yes";
        case mbNo: return "no";
        case mbHelp: return "help";
        default: return "none";
    }
}

std::string MessageBoxPlainText(const std::string& text) {
    std::string result = ReplaceAll(ReplaceAll(text, "\t", ""), "\r\n", "\n");
    while (!result.empty() && (result.back() == '\n' || result.back() == ' ')) result.pop_back();
    while (!result.empty() && result.front() == '\n') result.erase(result.begin());
    return result;
}

std::string MessageBoxLogLine(const std::string& who, const TMessageBoxRequest& request, TMessageButton answer) {
    return who + " message box ( " + MessageKindText(request.kind) + " ): " + AsLogText(request.sText) +
           " ( answered: " + MessageButtonText(answer) + " )";
}
