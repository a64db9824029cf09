// zelkotransfer: the transfer agent's entry point.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "foundation/VeltCommandLine.h"
#include "foundation/VeltEnvironment.h"
#include "foundation/platform/Console.h"
#include "foundation/platform/Display.h"
#include "gui/QtFrontEnd.h"
#include "shell/CertificateAcceptance.h"
#include "shell/CommandLineSwitches.h"
#include "shell/ConfigurationExchange.h"
#include "shell/HeadlessFrontEnd.h"
#include "shell/ProgramBody.h"
#include "shell/StatusCommand.h"

namespace {

// Exit status returned when any std::exception escapes a configuration command or the program
// body. It is the 3 that the help text lists as "unexpected error".
constexpr int kExitUnexpectedError = 3;

// Builds an environment with default options only to read the program data. The line labelled
// "machine ID" prints the sProgramLicence field.
void PrintVersion() {
    const TEnvironment environment({});
    const TEnvironmentProgramData& program = environment.ProgramData();
    std::cout << "ZELKO KMR Transfer " << program.sProgramVersion << "\n"
              << "machine ID: " << program.sProgramLicence << "\n";
}

// The exit statuses listed at the end are the ones main and the commands return: 0, 1, 2, and
// kExitUnexpectedError for 3; --status uses its own 0 to 3 scale.
void PrintHelp() {
    std::cout << "usage: zelkotransfer [switches]\n"
                 "\n"
                 "  /version, --version   print the program version and the machine ID, then exit\n"
                 "  /help, --help         print this list, then exit\n"
                 "  /headless             run without windows (also when no display can be opened):\n"
                 "                        messages go to standard error, log lines to standard output\n"
                 "  /nosplash             show no start-up progress\n"
                 "  start_watch           start watching at once\n"
                 "  /exportconfig=FILE    write the stored configuration as an XML document to FILE\n"
                 "  /importconfig=FILE    check the XML document in FILE and store it as the configuration\n"
                 "  /acceptcert           connect to each server of the configuration and show a certificate\n"
                 "                        not accepted yet (subject, issuer, validity, SHA-256 fingerprint);\n"
                 "                        the administration password accepts it\n"
                 "  /acceptcert=HOST      the same for the server HOST alone\n"
                 "  --metrics-file=FILE   keep the agent's figures in FILE, in the Prometheus text format\n"
                 "                        (for the node exporter's textfile collector)\n"
                 "  --status              tell whether this user's agent runs and how it does, as monitoring\n"
                 "                        plugins do (exit status 0 OK, 1 warning, 2 critical, 3 unknown)\n"
                 "    --json              after the summary line, the status as JSON\n"
                 "    --failing-critical=DURATION     sending fails this long: critical (default 15m)\n"
                 "    --waiting-critical=DURATION     the oldest waiting input is this old: critical (default 1h)\n"
                 "    --certificate-warning=DURATION  the pinned certificate ends within this: warning (default 14d)\n"
                 "                        DURATION: seconds, or a number with s, m, h or d\n"
                 "\n"
                 "Other words are named on standard error and ignored.\n"
                 "SIGTERM or SIGINT ends the program as the Exit button answered \"Yes\" does.\n"
                 "Export, import and accepting a certificate need an elevated user and ask for the\n"
                 "administration password on standard input; import and accepting a certificate refuse\n"
                 "to run while the agent runs.\n"
                 "Exit status: 0 normal end, 1 another copy is running, 2 no usable configuration\n"
                 "(or a program folder another account could change, or a refused export, import or\n"
                 "certificate acceptance), 3 unexpected error.\n";
}

// Handed to each command as a callback, so the prompt appears only when a command reaches the
// point of needing the password. Whatever platform::ReadSecretLine returns, including an empty
// optional, is passed on unchanged.
std::optional<std::string> AskPassword() { return platform::ReadSecretLine("administration password: "); }

// Only called when main saw export, import or acceptcert. Export wins over acceptcert, and
// acceptcert wins over import, so "/exportconfig=a /importconfig=b" exports and never imports.
int RunConfigurationCommand(const TCommandLine& commandLine) {
    TEnvironmentOptions options;
    // Unlike the default options used for version and status, these commands get the common
    // application data path created.
    options.lCreateCommonApplicationDataPath = true;
    const TEnvironment environment(options);
    if (const auto file = commandLine.SwitchValue("exportconfig")) {
        return ExportConfiguration(environment, *file, AskPassword, std::cout, std::cerr);
    }
    // Covers both the bare switch "/acceptcert" and "/acceptcert=HOST".
    if (commandLine.HasSwitch("acceptcert") || commandLine.SwitchValue("acceptcert")) {
        TCertificateAcceptanceOptions acceptance;
        // No value gives an empty host, which the help text describes as every server of the
        // configuration.
        acceptance.sHost = commandLine.SwitchValue("acceptcert").value_or("");
        return AcceptCertificates(environment, acceptance, AskPassword, std::cout, std::cerr);
    }
    // Reached only when neither export nor acceptcert matched, so main's check guarantees
    // importconfig has a value and the dereference holds.
    return ImportConfiguration(environment, *commandLine.SwitchValue("importconfig"), AskPassword, std::cout, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
    // argv[0] is skipped, so switch parsing sees only the user's words.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const TCommandLine commandLine(arguments);
    // Said, then ignored: desktop launchers may pass words of their own.
    for (const std::string& unknown : UnknownSwitches(arguments)) std::cerr << UnknownSwitchLine(unknown) << std::endl;
    // These answer without a display and without taking the single-instance lock.
    if (commandLine.HasSwitch("version")) {
        PrintVersion();
        return 0;
    }
    if (commandLine.HasSwitch("help")) {
        PrintHelp();
        return 0;
    }
    // Status builds its own default environment. Any exception still yields a summary line on
    // standard output with kStatusUnknown, the form monitoring plugins read.
    if (commandLine.HasSwitch("status")) {
        try {
            return RunStatusCommand(TEnvironment({}), commandLine, std::cout);
        } catch (const std::exception& e) {
            std::cout << "ZELKOTRANSFER UNKNOWN - " << e.what() << std::endl;
            return kStatusUnknown;
        }
    }
    // One try covers the configuration commands and both front ends; an escaping exception becomes
    // exit status 3.
    try {
        if (commandLine.SwitchValue("exportconfig") || commandLine.SwitchValue("importconfig") ||
            commandLine.HasSwitch("acceptcert") || commandLine.SwitchValue("acceptcert")) {
            return RunConfigurationCommand(commandLine);
        }
        const bool headlessAsked = commandLine.HasSwitch("headless");
        // Windows are used only when the user did not ask for headless and a display can actually
        // be opened.
        if (!headlessAsked && platform::DisplayAvailable()) {
            TQtFrontEnd frontEnd(argc, argv, arguments);
            return RunProgramBody(frontEnd);
        }
        // Reached either on request or as a fallback when no display is available.
        THeadlessFrontEnd frontEnd(arguments, std::cout, std::cerr);
        if (!headlessAsked) {
            // The fallback is announced on standard error at once and also handed to the front end
            // for its log. A requested /headless stays silent.
            std::cerr << "zelkotransfer: no display can be opened, running headless" << std::endl;
            frontEnd.LogOnceAttached("no display can be opened, running headless");
        }
        return RunProgramBody(frontEnd);
    } catch (const std::exception& e) {
        std::cerr << "zelkotransfer: unexpected error: " << e.what() << std::endl;
        return kExitUnexpectedError;
    }
}
