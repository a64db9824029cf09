// The configuration screen over a scripted window and a scripted person: the prompt,
// what each control decides, the checks of the save sequence with their messages, pages,
// marks and focus, and what a save stores. Saves that pass every check ask the local
// filekey server, as the screen always does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "collect/OFileMaskMatcher.h"
#include "config/OConfigurationData.h"
#include "config/OConfigurator.h"
#include "foundation/VeltDigitalStamps.h"
#include "foundation/VeltEnvironment.h"
#include "foundation/platform/Autostart.h"
#include "log/VeltStraightLogData.h"
#include "shell/configuration/ConfigurationFieldRules.h"
#include "shell/configuration/OConfigurationScreen.h"
#include "shell/OController.h"
#include "tests/support/FilekeyPeer.h"
#include "tests/support/Ports.h"
#include "tests/support/Fixtures.h"
#include "tests/support/FtpPeer.h"
#include "tests/support/RecordingPoster.h"
#include "tests/support/ScriptedConfigurationForm.h"
#include "tests/support/ScriptedUserInterface.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using C = TConfigurationControl;
using G = TConfigurationGrid;
using P = TConfigurationPage;
using TForm = TScriptedConfigurationForm;

// Check options for the tests: no pause between tasks and 20 ms between FTP attempts, so a save
// that tries a host that does not answer ends quickly. The ident port is set to 0.
TServerCheckOptions QuickChecks() {
    TServerCheckOptions options;
    options.iIdentPort = 0;
    options.rTaskPause = 0ms;
    options.rFtpAttemptPause = 20ms;
    return options;
}

// Types one rule row cell by cell, in column order. cells.at throws std::out_of_range if the
// vector is shorter than kRuleColumns, so each caller passes a full row: CRS type, data folder,
// backup folder, mask and action.
void FillRule(TForm& f, int row, const std::vector<std::string>& cells) {
    for (int column = 0; column < kRuleColumns; ++column) f.EditCell(G::rxgDirs, row, column, cells.at(column));
}

// Each test gets a fresh fixture: one stored Amadeus rule over sandbox folders with the mask ".*",
// an HTTPS base on port 443, and a scripted person who accepts certificates. Tests that let a save
// pass every check call UseServer first.
class ConfigurationScreenTest : public TEnvironmentTest {
protected:
    ConfigurationScreenTest() {
        // d is a reference into the record that screen.Show receives, so these edits are what the
        // window loads.
        auto& d = data._rData;
        // Port 443 stays only in tests whose saves are refused by a field check. UseServer
        // replaces it with the local peer's port.
        d.rHttpTransfer.rBase = {"https://127.0.0.1", "443", "agent", "secret", ""};
        d.rWatchingRules.slCRSTypes = {"Amadeus"};
        d.rWatchingRules.slDataDirs = {Dir("data/ama")};
        d.rWatchingRules.slBakDirs = {Dir("bak/ama")};
        d.rWatchingRules.slDataFileMask = {".*"};
        // Lets the scripted person accept the certificate the screen shows, so a save can pin the
        // server's certificate. SaveStoresWhatThePagesHold checks that exactly one certificate was
        // asked for and stored.
        ui.lAcceptCertificates = true;
    }

    // Rules store these folder strings. The stored rule uses data/ama and bak/ama, so other tests
    // pick different relative names to avoid a repeated data folder.
    std::string Dir(const std::string& relative) const { return sandbox.Folder(relative); }
    // The local filekey server, started on first use, as the configured filekey host.
    void UseServer() {
        // The peer is started once and kept across calls. Later calls only write its port into the
        // record again. Because this runs before Show, the port is what the window shows.
        if (!server) server = std::make_unique<TFilekeyPeer>(sandbox.Path("server"));
        data._rData.rHttpTransfer.rBase.sPort = std::to_string(server->Port());
    }
    // One showing: the default password, the person's part, then Save, and Cancel when
    // the save is refused.
    int Save(const std::function<void(TForm&)>& edit = {}) {
        // The session captures edit by reference. This is safe only because screen.Show below runs
        // the session before Save returns.
        form.fSession = [&](TForm& f) {
            f.LogIn("opalgrey");
            if (edit) edit(f);
            f.Press(C::btnSave);
            // iClosedWith stays zero while the window is open, meaning Save was refused. Cancel
            // then closes it, so Show returns kCancelled instead of leaving the session hanging.
            if (!f.iClosedWith) f.Press(C::btnCancel);
        };
        // Returns kSaved when Save closed the window, otherwise kCancelled from the Cancel above.
        return screen.Show(data);
    }
    // How the last refusal was shown: its message box, the page, the marked and the
    // focused control.
    std::vector<std::string> Refusal() const {
        // back() needs at least one recorded box, so Refusal is only called after a save that
        // showed one.
        const TMessageBoxRequest& box = ui.aBoxes.back();
        EXPECT_EQ(box.kind, TMessageKind::Error);
        EXPECT_EQ(box.buttons, mbOK);
        // The four parts are compared as one vector, so a mismatch prints all of them together.
        // Last returns the latest call of its kind, for example "page Transfer protocol".
        return {box.sText, form.Last("page"), form.Last("mark"), form.Last("focus")};
    }

    // The screen is built from data and the members declared above it. Members are initialised in
    // declaration order, so environment, logData, ui and form must come before screen.
    TConfigurationData data{environment};
    TLogData logData{4096, 1024, 256, false};
    TScriptedUserInterface ui;
    TForm form;
    TConfigurationScreen screen{environment, logData, ui, form, QuickChecks()};
    // Stays null until UseServer, so tests that never reach a server start no peer.
    std::unique_ptr<TFilekeyPeer> server;
};

}  // namespace

TEST_F(ConfigurationScreenTest, PromptWantsTheAdministrationPassword) {
    // Kept to prove that neither showing, both cancelled, changes the record.
    const TConfigurationDataRecord before = data._rData;
    form.fSession = [&](TForm& f) {
        // One letter short of the default password, so the prompt refuses it.
        f.LogIn("opalgre");
        EXPECT_EQ(ui.aBoxes.back().sText, "Bad administration password !\t");
        EXPECT_EQ(f.TextOf(C::edAuthPassword), "");
        // Only the calls from the prompt onward are compared. The refusal must refocus the field,
        // mark it, unmark it and focus it again.
        const auto prompt = std::find(f.aCalls.begin(), f.aCalls.end(), "prompt");
        EXPECT_EQ(std::vector<std::string>(prompt, f.aCalls.end()),
                  (std::vector<std::string>{"prompt", "focus edAuthPassword", "mark edAuthPassword", "unmark",
                                            "focus edAuthPassword"}));
        // Blanks around it do not count; any number of attempts is allowed.
        f.LogIn(" opalgrey\t");
        // After a good password the window opens on the protocol page with the HTTP choice
        // focused.
        EXPECT_EQ(f.Last("page"), "page Transfer protocol");
        EXPECT_EQ(f.Last("focus"), "focus rbHTTP");
        f.Press(C::btnCancel);
    };
    // Cancel after a good login still returns kCancelled.
    EXPECT_EQ(screen.Show(data), TConfigurationScreenPort::kCancelled);
    // Second showing: the person cancels at the password prompt itself.
    form.fSession = [](TForm& f) { f.Press(C::btnAuthCancel); };
    EXPECT_EQ(screen.Show(data), TConfigurationScreenPort::kCancelled);
    EXPECT_EQ(data._rData, before);
}

TEST_F(ConfigurationScreenTest, PasswordChangeRefusals) {
    // Each case types the old, new and repeated passwords and expects the message and the field
    // that is marked and focused. " opalgrey" equals the old password once its blank is dropped.
    const struct {
        std::string sOld, sNew, sRepeated, sMessage, sFocus;
    } cases[] = {
        {"opalgray", "newpass1", "newpass1", "Bad old administration password !\t", "edOldPassword"},
        {"opalgrey", "short", "short", "New password too short ( minumum 6 characters ) !\t", "edNewPassword"},
        // Six bytes, five characters.
        {"opalgrey", "p\xc3\xa4ss1", "p\xc3\xa4ss1", "New password too short ( minumum 6 characters ) !\t",
         "edNewPassword"},
        {"opalgrey", "newpass1", "newpass2", "New password and repeated new password are not equal !\t",
         "edNewPassword"},
        {"opalgrey", " opalgrey", "opalgrey", "New password is the same as old password !\t", "edNewPassword"},
    };
    // Every case runs through the same fixture. A refused save stores nothing, so each case starts
    // from the default password.
    for (const auto& c : cases) {
        // Two cases share a message, so the typed new password is added to the trace to tell them
        // apart.
        SCOPED_TRACE(c.sMessage + c.sNew);
        EXPECT_EQ(Save([&](TForm& f) {
                      f.Type(C::edOldPassword, c.sOld);
                      f.Type(C::edNewPassword, c.sNew);
                      f.Type(C::edNewPasswordRepeated, c.sRepeated);
                  }),
                  TConfigurationScreenPort::kCancelled);
        // Each of these refusals moves to the Setup password page.
        EXPECT_EQ(Refusal(), (std::vector<std::string>{c.sMessage, "page Setup password", "mark " + c.sFocus,
                                                       "focus " + c.sFocus}));
        // The old-password field is emptied only when the old password is the one refused. The new
        // and repeated fields are emptied on every refusal.
        const bool oldRefused = c.sFocus == "edOldPassword";
        EXPECT_EQ(form.TextOf(C::edOldPassword).empty(), oldRefused);
        EXPECT_EQ(form.TextOf(C::edNewPassword), "");
        EXPECT_EQ(form.TextOf(C::edNewPasswordRepeated), "");
    }
}

TEST_F(ConfigurationScreenTest, PasswordChangesOnlyWithTheOldOne) {
    UseServer();
    // The stored form of the default password. The first two cases must leave it in place.
    const std::string defaultPassword = StampMd5("opalgrey");
    // Cases run in order on the same record. Only the last one changes the stored password, so the
    // earlier expectations of defaultPassword hold. With blanks trimmed, " opalgrey " matches and
    // " newpass1" equals "newpass1 ".
    const struct {
        std::string sOld, sNew, sRepeated, sStored;
    } cases[] = {
        {"", "", "", defaultPassword},
        {"", "newpass1", "newpass1", defaultPassword},
        {" opalgrey ", " newpass1", "newpass1 ", StampMd5("newpass1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sOld + "|" + c.sNew);
        // A new password typed without the old one is not refused: the save still succeeds and
        // simply keeps the stored password.
        EXPECT_EQ(Save([&](TForm& f) {
                      f.Type(C::edOldPassword, c.sOld);
                      f.Type(C::edNewPassword, c.sNew);
                      f.Type(C::edNewPasswordRepeated, c.sRepeated);
                  }),
                  TConfigurationScreenPort::kSaved);
        // Checks the stored password after each successful save.
        EXPECT_EQ(data._rData.sSetupAuthorization, c.sStored);
    }
}

TEST_F(ConfigurationScreenTest, FieldRefusals) {
    // Shared by the three port cases: 65536, 0 and "44x" are all refused with the same text.
    const std::string badPort = "Bad port ( not valid number (1..65535) ) !\t";
    // Each case edits one thing on an otherwise valid configuration. It expects the refusal text,
    // the page moved to, and the control marked and focused.
    const struct {
        std::string sName;
        std::function<void(TForm&)> edit;
        std::string sMessage, sPage, sControl;
    } cases[] = {
        {"two dots", [](TForm& f) { f.Type(C::edHttpsUrl, "https://filekey..example"); },
         "Bad host name ( found ..  in host name ) !\t", "Transfer protocol", "edHttpsUrl"},
        {"comma", [](TForm& f) { f.Type(C::edHttpsUrl, "https://filekey,example"); },
         "Bad host name ( found , in host name ) !\t", "Transfer protocol", "edHttpsUrl"},
        {"no https", [](TForm& f) { f.Type(C::edHttpsUrl, "http://filekey.example"); },
         "Bad host name ( no https prefix ) !\t", "Transfer protocol", "edHttpsUrl"},
        {"no url", [](TForm& f) { f.Type(C::edHttpsUrl, "  "); }, "Bad host name (  ) !\t", "Transfer protocol",
         "edHttpsUrl"},
        {"port 65536", [](TForm& f) { f.Type(C::edHttpsPort, "65536"); }, badPort, "Transfer protocol",
         "edHttpsPort"},
        {"port 0", [](TForm& f) { f.Type(C::edHttpsPort, "0"); }, badPort, "Transfer protocol", "edHttpsPort"},
        {"port not a number", [](TForm& f) { f.Type(C::edHttpsPort, "44x"); }, badPort, "Transfer protocol",
         "edHttpsPort"},
        {"user without password", [](TForm& f) { f.Type(C::edHttpsUser, "agent"); },
         "HTTPS password cannot be empty !\t", "Transfer protocol", "edHttpsPassword"},
        {"password without user", [](TForm& f) { f.Type(C::edHttpsPassword, "secret"); },
         "HTTPS user name cannot be empty !\t", "Transfer protocol", "edHttpsUser"},
        {"own proxy without host",
         [](TForm& f) {
             // The proxy box must be checked and the own-proxy source chosen before the host field
             // counts. An empty host then fails.
             f.Toggle(C::chbHttpProxy);
             f.Select(C::rbHttpProxyDefined);
         },
         "Bad proxy host name (  ) !\t", "Transfer protocol", "edHttpProxyHost"},
        {"own proxy port",
         [](TForm& f) {
             // Same proxy setup, but with a valid host, so the check moves on to the port: 70000
             // is outside 1..65535.
             f.Toggle(C::chbHttpProxy);
             f.Select(C::rbHttpProxyDefined);
             f.Type(C::edHttpProxyHost, "proxy.example");
             f.Type(C::edHttpProxyPort, "70000");
         },
         badPort, "Transfer protocol", "edHttpProxyPort"},
        {"new-version proxy host",
         [](TForm& f) {
             // The new-version proxy has its own box and source, checked on the Program settings
             // page.
             f.Toggle(C::chbNVProxy);
             f.Select(C::rbNVProxyDefined);
             f.Type(C::edNVProxyHost, "proxy..example");
         },
         "Bad proxy host name ( found ..  in host name ) !\t", "Program settings", "edNVProxyHost"},
        {"permitted IP", [](TForm& f) { f.Type(C::edPermittedIP, "192.168.1.256"); },
         "Bad format of permited IP !\t", "Program settings", "edPermittedIP"},
        {"day twice", [](TForm& f) { f.Type(C::edNVDays, "1123"); },
         "Bad days list ( only signle digits 1..7 allowed ) !\t", "Program settings", "edNVDays"},
        {"hour range", [](TForm& f) { f.Type(C::edNVHours, "8-8"); }, "Bad hour ranges !\t", "Program settings",
         "edNVHours"},
    };
    // No server is started here. Every case ends in a refusal, and the port stays 443.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sName);
        // The session presses Cancel after the refusal, so Show reports kCancelled.
        EXPECT_EQ(Save(c.edit), TConfigurationScreenPort::kCancelled);
        EXPECT_EQ(Refusal(), (std::vector<std::string>{c.sMessage, "page " + c.sPage, "mark " + c.sControl,
                                                       "focus " + c.sControl}));
        // Save and Cancel are back for the next attempt.
        EXPECT_TRUE(form.IsEnabled(C::btnSave));
        // After a refusal both buttons must be enabled again, or the person could neither retry
        // nor leave.
        EXPECT_TRUE(form.IsEnabled(C::btnCancel));
    }
}

TEST(ConfigurationFieldRulesTest, DaysAndHourRanges) {
    using F = TDaysAndHoursFault;
    // A pure check of the days and hours fields. Per the cases: days are single digits 1..7 with
    // no repeats; each hour range is two numbers with the second after the first, up to 24. "12"
    // has no dash and "9-15," ends on an empty range, so both fail. Empty days skip the hours
    // check.
    const struct {
        const char *days, *hours;
        F fault;
    } cases[] = {
        {"12345", "9-15", F::dhNone},      {"7", "22-24", F::dhNone},        {" 1 2 ", " 8 - 12 , 13-18 ", F::dhNone},
        {"1", "", F::dhNone},              {"", "unreadable", F::dhNone},    {"1123", "9-15", F::dhDays},
        {"8", "", F::dhDays},              {"0", "", F::dhDays},             {"1", "8-8", F::dhHours},
        {"1", "8-25", F::dhHours},         {"1", "-1-5", F::dhHours},        {"1", "24-24", F::dhHours},
        {"1", "9-15,", F::dhHours},        {"1", "12", F::dhHours},          {"1", "0-1", F::dhNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.days) + " / " + c.hours);
        // Each pair yields exactly one fault kind, so this equality covers both the days and the
        // hours checks.
        EXPECT_EQ(DaysAndHoursFault(c.days, c.hours), c.fault);
    }
}

TEST_F(ConfigurationScreenTest, FtpHostGridRefusals) {
    // Kept to set a stored FTP user for the last check of this test.
    auto& ftp = data._rData.rFtpTransfer;
    // With FTP chosen, the FTP panel and its host grid are what the save checks.
    data._rData.ptUploadProtocol = tptFtp;
    // Returns a session that types valid credentials and then the given host rows. rows is
    // captured by value because the returned lambda is stored in cases and runs long after this
    // call.
    const auto hosts = [](std::vector<std::vector<std::string>> rows) {
        return [rows](TForm& f) {
            f.Type(C::edFtpUser, "agent");
            f.Type(C::edFtpIdent, "agent");
            f.Type(C::edFtpPassword, "secret");
            // Row i of the grid gets rows[i][0] as host and rows[i][1] as port. An empty vector
            // leaves the grid untouched.
            for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
                f.EditCell(G::rxgFtpHosts, row, kFtpHostName, rows[row][0]);
                f.EditCell(G::rxgFtpHosts, row, kFtpHostPort, rows[row][1]);
            }
        };
    };
    // For a bad host or port the check empties the cell it marks. aClearedCell names that cell
    // when there is one.
    const struct {
        std::string sName;
        std::function<void(TForm&)> edit;
        std::string sMessage, sCell;
        std::vector<std::string> aClearedCell;  // row, column of a cell the check empties
    } cases[] = {
        {"no host", hosts({}), "At least one host name have to be defined !\t", "rxgFtpHosts 0 0", {}},
        {"no user",
         [&](TForm& f) {
             // Fills a valid host, then blanks the user. A lone space counts as empty.
             hosts({{"ftp.example", "21"}})(f);
             f.Type(C::edFtpUser, " ");
         },
         "FTP user name cannot be empty !\t", "edFtpUser", {}},
        {"two dots", hosts({{"ftp.example", "21"}, {"ftp..example", "21"}}),
         "Bad host name ( found ..  in host name ) !\t", "rxgFtpHosts 1 0", {"1", "0"}},
        {"port 0", hosts({{"ftp.example", "0"}}), "Bad host port-not valid number (1..65535) !\t",
         "rxgFtpHosts 0 1", {"0", "1"}},
        {"no port", hosts({{"", ""}, {"ftp.example", ""}}), "Bad host port-not valid number (1..65535) !\t",
         "rxgFtpHosts 1 1", {"1", "1"}},
        {"same host twice", hosts({{"FTP.example", "21"}, {"", ""}, {"ftp.example", "0021"}}),
         "Host and port are equal !\t", "rxgFtpHosts 0 0", {}},
    };
    // The same fixture serves each case. The refused saves leave the record unchanged, so each
    // starts from the stored data.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sName);
        EXPECT_EQ(Save(c.edit), TConfigurationScreenPort::kCancelled);
        EXPECT_EQ(Refusal(), (std::vector<std::string>{c.sMessage, "page Transfer protocol", "mark " + c.sCell,
                                                       "focus " + c.sCell}));
        // Only the bad-name and bad-port cases name a cell. The others mark a cell without
        // emptying it.
        if (!c.aClearedCell.empty()) {
            EXPECT_EQ(form.CellOf(G::rxgFtpHosts, std::stoi(c.aClearedCell[0]), std::stoi(c.aClearedCell[1])), "");
        }
    }
    // A stored user is shown, and asked for as a typed one is.
    ftp.sLogin = "stored";
    std::string shown;
    EXPECT_EQ(Save([&](TForm& f) {
                  // Read before retyping, to prove the stored user was shown.
                  shown = f.TextOf(C::edFtpUser);
                  f.Type(C::edFtpUser, " ");
              }),
              TConfigurationScreenPort::kCancelled);
    EXPECT_EQ(shown, "stored");
    // The stored user gets no special treatment: blanked, it is refused like a typed one.
    EXPECT_EQ(Refusal()[0], "FTP user name cannot be empty !\t");
}

TEST_F(ConfigurationScreenTest, WatchingRuleRefusals) {
    // A second rule's pair, distinct from the stored rule's folders.
    const std::string data2 = Dir("data/2"), bak2 = Dir("bak/2");
    // The stored rule's data folder, reused later to provoke a repeated data folder.
    const std::string data1 = data._rData.rWatchingRules.slDataDirs[0];
    // Loads the same bad expression the case types, so the expected message carries the matcher's
    // own error text.
    TFileMaskMatcher matcher;
    ASSERT_FALSE(matcher.Load("([a-z]"));
    // Row 0 holds the stored rule; most cases fill row 1. Marks go to row and column: 0 CRS, 1
    // data, 2 backup, 3 mask, 4 action. The repeated folder goes in row 2, with row 1 left empty,
    // and the mark lands on that later row.
    const struct {
        std::string sName;
        std::function<void(TForm&)> edit;
        std::string sMessage, sCell;
    } cases[] = {
        {"no rule", [](TForm& f) { f.Press(C::btnDelDir); }, "Watching rules incomplete-no directories data !\t",
         "rxgDirs 0 0"},
        {"no CRS type", [&](TForm& f) { FillRule(f, 1, {"", data2, bak2, ".*", "include"}); },
         "Watching rules incomplete-no CRS type !\t", "rxgDirs 1 0"},
        {"no data directory", [&](TForm& f) { FillRule(f, 1, {"Sabre", "", bak2, ".*", "include"}); },
         "Watching rules incomplete-no data directory type !\t", "rxgDirs 1 1"},
        {"no backup directory", [&](TForm& f) { FillRule(f, 1, {"Sabre", data2, "", ".*", "include"}); },
         "Watching rules incomplete-no backup directory !\t", "rxgDirs 1 2"},
        {"no mask", [&](TForm& f) { FillRule(f, 1, {"Sabre", data2, bak2, "", "include"}); },
         "Watching rules incomplete-file mask not defined !\t", "rxgDirs 1 3"},
        {"no action", [&](TForm& f) { FillRule(f, 1, {"Sabre", data2, bak2, ".*", ""}); },
         "Watching rules incomplete-action for file mask not defined !\t", "rxgDirs 1 4"},
        {"data directory twice", [&](TForm& f) { FillRule(f, 2, {"Sabre", data1, bak2, ".*", "include"}); },
         "Data directory repeated !\t", "rxgDirs 2 1"},
        {"backup in the data directory", [&](TForm& f) { FillRule(f, 1, {"Sabre", data2, data2, ".*", "exclude"}); },
         "Data directory and backup directory are equal !\t", "rxgDirs 1 2"},
        {"mask not a regular expression", [](TForm& f) { f.EditCell(G::rxgDirs, 0, kRuleFileMask, "([a-z]"); },
         "Bad file mask ( " + matcher.ErrorText() + " ) !\t", "rxgDirs 0 3"},
        {"data directory missing",
         [&](TForm& f) { FillRule(f, 1, {"Sabre", sandbox.Path("gone"), bak2, ".*", "include"}); },
         "No write permission in data directory for current user !\t", "rxgDirs 1 1"},
        {"backup directory missing",
         [&](TForm& f) { FillRule(f, 1, {"Sabre", data2, sandbox.Path("gone"), ".*", "include"}); },
         "No write permission in backup directory for current user !\t", "rxgDirs 1 2"},
    };
    // Each case is a fresh save on the same fixture; the refusals leave the record as it was.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sName);
        // Every watching-rule refusal lands on the Watching rules page.
        EXPECT_EQ(Save(c.edit), TConfigurationScreenPort::kCancelled);
        EXPECT_EQ(Refusal(), (std::vector<std::string>{c.sMessage, "page Watching rules", "mark " + c.sCell,
                                                       "focus " + c.sCell}));
    }
    // PCRE2 says what is wrong, as the collector would log it.
    EXPECT_NE(matcher.ErrorText().find("missing closing parenthesis"), std::string::npos);
    // The last case fails while backup folders are checked, so that progress text is the last one
    // shown.
    EXPECT_EQ(ui.aOneLineTexts.back(), "checking backup directory...");
}

TEST_F(ConfigurationScreenTest, SaveStoresWhatThePagesHold) {
    // This save passes every check, so it reaches the filekey server.
    UseServer();
    auto& d = data._rData;
    // An id the help-language list does not offer. It should come back as -1.
    d.rProgram.iHelpLanguageId = 1;
    // Known FTP host data, parallel lists by index. An HTTPS save should empty them.
    d.rFtpTransfer.slKnownNames = {"ftp.example"};
    d.rFtpTransfer.slKnownCerts = {"cert"};
    d.rFtpTransfer.slKnownFingers = {"md5"};
    d.rFtpTransfer.slKnownFingersSha1 = {"sha1"};
    d.rFtpTransfer.slKnownServerSubjects = {"/CN=ftp.example"};
    d.rFtpTransfer.slKnownServerIssuers = {"/CN=ftp.example"};
    const std::string sabreData = Dir("data/sabre"), sabreBak = Dir("bak/sabre");

    EXPECT_EQ(Save([&](TForm& f) {
                  f.Type(C::edHttpsUrl, " HTTPS://127.0.0.1 ");
                  // Leading zeros are dropped: "00" plus the port is stored as the bare port.
                  f.Type(C::edHttpsPort, "00" + std::to_string(server->Port()));
                  f.Type(C::edHttpsUser, " agent ");
                  f.Type(C::edHttpsPassword, "secret");
                  // Row 0's action becomes exclude, so bit 0 of biDataFileMaskIncl ends false.
                  f.EditCell(G::rxgDirs, 0, kRuleAction, "exclude");
                  // Third row, with the second row left empty; the empty row is skipped when rules
                  // are stored.
                  FillRule(f, 2, {"Sabre", sabreData, sabreBak, "^x.*$", "include"});
                  // 15 lies within the interval range of 5..90 seconds.
                  f.Type(C::speInterval, "15");
              }),
              TConfigurationScreenPort::kSaved);

    EXPECT_EQ(d.rHttpTransfer.rBase.sUrl, "https://127.0.0.1");
    EXPECT_EQ(d.rHttpTransfer.rBase.sPort, std::to_string(server->Port()));
    EXPECT_EQ(d.rHttpTransfer.rBase.sLogin, "agent");
    // Rows 1 and 3 with row 2 empty: two rules, each with its own action.
    EXPECT_EQ(d.rWatchingRules.slCRSTypes, (TStringList{"Amadeus", "Sabre"}));
    // Index 1 is the Sabre rule from the third row, since the empty second row adds nothing.
    EXPECT_EQ(d.rWatchingRules.slDataDirs[1], sabreData);
    EXPECT_EQ(d.rWatchingRules.slDataFileMask[1], "^x.*$");
    EXPECT_FALSE(d.rWatchingRules.biDataFileMaskIncl.Bit(0));
    EXPECT_TRUE(d.rWatchingRules.biDataFileMaskIncl.Bit(1));
    EXPECT_EQ(d.rWatchingRules.iCollectorInterval, 15);
    // A help language the list does not offer shows no selection and is stored as such.
    EXPECT_EQ(d.rProgram.iHelpLanguageId, -1);
    // HTTPS keeps no FTPS host.
    EXPECT_TRUE(d.rFtpTransfer.slKnownNames.empty());
    EXPECT_TRUE(d.rFtpTransfer.slKnownServerIssuers.empty());
    // The server's certificate was asked for and pinned on the way.
    ASSERT_EQ(ui.aCertificates.size(), 1u);
    // The known URL is stored as the bare host, without the scheme.
    EXPECT_EQ(d.rHttpTransfer.rCert.sKnownUrl, "127.0.0.1");
    EXPECT_EQ(d.rHttpTransfer.rCert.sKnownCert, ui.aCertificates[0].sCert);
    // The host is asked twice: for its certificate, then, accepted, for the login.
    EXPECT_EQ(ui.aOneLineTexts,
              (std::vector<std::string>{"checking data directory...", "checking data directory...",
                                        "checking backup directory...", "checking backup directory...",
                                        "checking HTTPS filekey host...", "checking HTTPS filekey host...",
                                        "checking program settings..."}));
}

TEST_F(ConfigurationScreenTest, NewVersionSiteWithoutHttpsIsAWarningTheAdministratorMayPass) {
    UseServer();
    const std::string plain = "http://updates.example/zelkotransfer";
    const std::string before = data._rData.rProgram.rNewVersion.sSiteCheck;

    // Declined: nothing is stored, and the field is shown marked and keeps the focus,
    // before any server is asked.
    ui.aAnswers = {mbNo};
    EXPECT_EQ(Save([&](TForm& f) { f.Type(C::edNVSite, plain); }), TConfigurationScreenPort::kCancelled);
    // The warning is the only box: no error box follows a declined warning.
    ASSERT_EQ(ui.aBoxes.size(), 1u);
    const TMessageBoxRequest box = ui.aBoxes[0];
    EXPECT_EQ(box.kind, TMessageKind::Warning);
    EXPECT_EQ(box.buttons, mbYes | mbNo);
    // No is the default, so pressing Enter does not save.
    EXPECT_EQ(box.defaultButton, mbNo);
    EXPECT_EQ(box.sText,
              "New version site does not begin with https:// !\t\r\n\r\n( new versions are downloaded only over "
              "verified HTTPS, so the program will not update itself from this site )\t\r\n\r\nSave anyway ?\t");
    EXPECT_EQ(form.Last("page"), "page Program settings");
    EXPECT_EQ(form.Last("mark"), "mark edNVSite");
    EXPECT_EQ(form.Last("focus"), "focus edNVSite");
    // The host-check text never appeared, so the question came before any server was asked.
    EXPECT_TRUE(std::find(ui.aOneLineTexts.begin(), ui.aOneLineTexts.end(), "checking HTTPS filekey host...") ==
                ui.aOneLineTexts.end());
    EXPECT_EQ(data._rData.rProgram.rNewVersion.sSiteCheck, before);

    // Passed: saved as typed.
    ui.aAnswers = {mbYes};
    EXPECT_EQ(Save([&](TForm& f) { f.Type(C::edNVSite, plain); }), TConfigurationScreenPort::kSaved);
    EXPECT_EQ(data._rData.rProgram.rNewVersion.sSiteCheck, plain);
    // Only one more box, the warning for this save.
    EXPECT_EQ(ui.aBoxes.size(), 2u);

    // An HTTPS site, or none, is saved without a word.
    for (const std::string site : {"HTTPS://updates.example/zelkotransfer", ""}) {
        EXPECT_EQ(Save([&](TForm& f) { f.Type(C::edNVSite, site); }), TConfigurationScreenPort::kSaved) << site;
        EXPECT_EQ(data._rData.rProgram.rNewVersion.sSiteCheck, site);
    }
    // No new boxes: these saves raised neither a warning nor an error.
    EXPECT_EQ(ui.aBoxes.size(), 2u);
}

TEST_F(ConfigurationScreenTest, CellEditors) {
    // A CRS type the cell's list does not offer.
    data._rData.rWatchingRules.slCRSTypes = {"XBeds"};
    form.fSession = [&](TForm& f) {
        f.LogIn("opalgrey");
        // A stored "XBeds" is shown, but the list does not offer it.
        EXPECT_EQ(f.CellOf(G::rxgDirs, 0, kRuleCRSType), "XBeds");
        // Leaving with Esc returns the editor that was opened without committing, so its kind and
        // items can be checked.
        TCellEditor editor = f.EditCell(G::rxgDirs, 0, kRuleCRSType, "", TCellEditorExit::ceEscape);
        EXPECT_EQ(editor.kind, TCellEditorKind::ceList);
        ASSERT_EQ(editor.aItems.size(), 20u);
        EXPECT_EQ(editor.aItems.front(), "Amadeus");
        EXPECT_EQ(editor.aItems.back(), "Worldspan");
        EXPECT_EQ(f.CellOf(G::rxgDirs, 0, kRuleCRSType), "XBeds");
        // Committing an empty value empties the cell.
        f.EditCell(G::rxgDirs, 0, kRuleCRSType, "");
        EXPECT_EQ(f.CellOf(G::rxgDirs, 0, kRuleCRSType), "");
        // Committing "XBeds" leaves the cell empty: the list accepts only the items it offers.
        f.EditCell(G::rxgDirs, 0, kRuleCRSType, "XBeds");
        EXPECT_EQ(f.CellOf(G::rxgDirs, 0, kRuleCRSType), "");

        // An empty mask cell offers the default mask; a filled one keeps its own.
        EXPECT_EQ(f.EditCell(G::rxgDirs, 1, kRuleFileMask, "").sText, TConfigurationScreen::kDefaultFileMask);
        EXPECT_EQ(f.EditCell(G::rxgDirs, 0, kRuleFileMask, ".*").sText, ".*");
        // The action editor offers exactly these two values, in this order.
        EXPECT_EQ(f.EditCell(G::rxgDirs, 0, kRuleAction, "exclude").aItems,
                  (std::vector<std::string>{"include", "exclude"}));
        // Data-folder cells open a folder chooser, not a text field.
        EXPECT_EQ(f.EditCell(G::rxgDirs, 1, kRuleDataDir, "").kind, TCellEditorKind::ceDirectory);

        // Deleting row 2 of three moves row 3 up and leaves row 3 empty.
        FillRule(f, 0, {"Amadeus", "/a", "/a.bak", ".*", "include"});
        FillRule(f, 1, {"Sabre", "/s", "/s.bak", ".*", "exclude"});
        // The blanks around " /g " are gone after the move up.
        FillRule(f, 2, {"Galileo", " /g ", "/g.bak", ".*", "include"});
        // Selects the row that Delete removes.
        f.iCurrentRow = 1;
        f.Press(C::btnDelDir);
        EXPECT_EQ(f.CellOf(G::rxgDirs, 1, kRuleCRSType), "Galileo");
        EXPECT_EQ(f.CellOf(G::rxgDirs, 1, kRuleDataDir), "/g");
        EXPECT_EQ(f.CellOf(G::rxgDirs, 1, kRuleAction), "include");
        // After the delete, row 2 is empty in every column.
        for (int column = 0; column < kRuleColumns; ++column) EXPECT_EQ(f.CellOf(G::rxgDirs, 2, column), "");
        // Rows above the deleted one stay as they were.
        EXPECT_EQ(f.CellOf(G::rxgDirs, 0, kRuleCRSType), "Amadeus");

        // Host cells: Esc keeps the text the cell had; a commit is trimmed and lower-cased.
        editor = f.EditCell(G::rxgFtpHosts, 0, kFtpHostName, " FTP.Example ");
        EXPECT_EQ(editor.iMaxLength, 40);
        EXPECT_TRUE(editor.lLowerCase);
        EXPECT_EQ(f.CellOf(G::rxgFtpHosts, 0, kFtpHostName), "ftp.example");
        // Esc drops the edit; the committed value stays.
        f.EditCell(G::rxgFtpHosts, 0, kFtpHostName, "other.example", TCellEditorExit::ceEscape);
        EXPECT_EQ(f.CellOf(G::rxgFtpHosts, 0, kFtpHostName), "ftp.example");
        // Five characters: enough for 65535.
        EXPECT_EQ(f.EditCell(G::rxgFtpHosts, 0, kFtpHostPort, "21").iMaxLength, 5);
        f.Press(C::btnCancel);
    };
    EXPECT_EQ(screen.Show(data), TConfigurationScreenPort::kCancelled);
    // Cancelled, so the stored unoffered type survives, though the session emptied it in the grid.
    EXPECT_EQ(data._rData.rWatchingRules.slCRSTypes, TStringList{"XBeds"});
}

TEST_F(ConfigurationScreenTest, ControlsThatDecideForOthers) {
    auto& d = data._rData;
    d.ptUploadProtocol = tptFtp;
    d.rFtpTransfer.sLogin = "agent";
    d.rFtpTransfer.slHostNames = {"ftp.example", "plain.example"};
    d.rFtpTransfer.slHostPorts = {"21", "2121"};
    d.rFtpTransfer.slKnownNames = {"ftp.example"};
    d.rFtpTransfer.slKnownCerts = {"certificate"};
    // The known-host lists are parallel by index to slKnownNames. Each gets one entry, here empty,
    // for ftp.example.
    d.rFtpTransfer.slKnownFingers = d.rFtpTransfer.slKnownFingersSha1 = {""};
    d.rFtpTransfer.slKnownServerSubjects = {"/O=Acme/CN=ftp.example"};
    d.rFtpTransfer.slKnownServerIssuers = {""};
    // Not offered by the help list, which is why the combo shows -1 below.
    d.rProgram.iHelpLanguageId = 1;
    form.fSession = [&](TForm& f) {
        f.LogIn("opalgrey");
        // Every setting is there to see and change but the encryption key: both protocols,
        // the stored FTP credentials, the upgrade's time limit.
        for (const C shown : {C::rbFTP, C::rbHTTP, C::pnlFtp, C::edFtpUser, C::edFtpPassword, C::chbNV, C::edNVDays}) {
            EXPECT_TRUE(f.IsVisible(shown)) << ControlName(shown);
        }
        EXPECT_FALSE(f.IsVisible(C::edHttpsEncryptionKey));
        EXPECT_FALSE(f.IsVisible(C::pnlHttps));
        EXPECT_EQ(f.TextOf(C::edFtpUser), "agent");
        EXPECT_TRUE(f.IsEnabled(C::edFtpUser));

        // The "?" of a host row shows what is stored for a known host.
        EXPECT_TRUE(f.IsEnabled(C::btnFtpHostCert1));
        EXPECT_FALSE(f.IsEnabled(C::btnFtpHostCert2));
        // Shown without confirmation, so the only button reads "O&K". The host is shown as "
        // name:port ".
        f.Press(C::btnFtpHostCert1);
        ASSERT_EQ(ui.aCertificates.size(), 1u);
        EXPECT_FALSE(ui.aCertificates[0].lWithConfirmation);
        EXPECT_EQ(ui.aCertificates[0].rDialog.sHost, " ftp.example:21 ");
        EXPECT_EQ(ui.aCertificates[0].rDialog.rSubject.sOrganization, "Acme");
        EXPECT_EQ(ui.aCertificates[0].rDialog.sRejectCaption, "O&K");
        // Entering the cell leaves the button as it was. Leaving with a known name enables it,
        // even though row 1 keeps port 2121.
        f.EnterCell(G::rxgFtpHosts, 1, kFtpHostName);
        EXPECT_FALSE(f.IsEnabled(C::btnFtpHostCert2));
        f.LeaveCell(G::rxgFtpHosts, 1, kFtpHostName, "FTP.example");
        EXPECT_TRUE(f.IsEnabled(C::btnFtpHostCert2));

        // Switching the protocol shows the other panel; each keeps what was typed into it.
        f.Type(C::edFtpIdent, "typed ident");
        f.Select(C::rbHTTP);
        EXPECT_TRUE(f.IsVisible(C::pnlHttps));
        EXPECT_FALSE(f.IsVisible(C::pnlFtp));
        EXPECT_EQ(f.TextOf(C::edHttpsUrl), "");
        f.Type(C::edHttpsUrl, "https://typed.example");
        f.Select(C::rbFTP);
        EXPECT_EQ(f.TextOf(C::edFtpUser), "agent");
        EXPECT_EQ(f.TextOf(C::edFtpIdent), "typed ident");
        // Row 1's host was committed lower-cased when the cell was left.
        EXPECT_EQ(f.CellOf(G::rxgFtpHosts, 1, kFtpHostName), "ftp.example");
        f.Select(C::rbHTTP);
        EXPECT_EQ(f.TextOf(C::edHttpsUrl), "https://typed.example");

        // Proxy: the box enables the two sources and starts with the system's settings.
        EXPECT_FALSE(f.IsEnabled(C::rbHttpProxyIEType));
        f.Toggle(C::chbHttpProxy);
        EXPECT_TRUE(f.IsEnabled(C::rbHttpProxyIEType));
        EXPECT_TRUE(f.IsEnabled(C::rbHttpProxyDefined));
        // A freshly checked proxy box starts with the system's settings selected.
        EXPECT_TRUE(f.IsChecked(C::rbHttpProxyIEType));
        EXPECT_FALSE(f.IsEnabled(C::edHttpProxyHost));
        f.Select(C::rbHttpProxyDefined);
        EXPECT_TRUE(f.IsEnabled(C::edHttpProxyHost));
        f.Type(C::edHttpProxyHost, "proxy.example");
        // Going back to the system's settings empties the typed host.
        f.Select(C::rbHttpProxyIEType);
        EXPECT_EQ(f.TextOf(C::edHttpProxyHost), "");
        EXPECT_FALSE(f.IsEnabled(C::edHttpProxyPassword));
        // Unchecking the box disables both sources again.
        f.Toggle(C::chbHttpProxy);
        EXPECT_FALSE(f.IsEnabled(C::rbHttpProxyDefined));

        // Watch mode governs "minimized"; notices only for a change from what is stored.
        const std::size_t boxes = ui.aBoxes.size();
        // Start minimised is disabled until watch-at-start is checked.
        EXPECT_FALSE(f.IsEnabled(C::chbStartInTray));
        f.Toggle(C::chbWatchstart);
        EXPECT_TRUE(f.IsEnabled(C::chbStartInTray));
        f.Toggle(C::chbStartInTray);
        // Unchecking watch-at-start also unchecks and disables start minimised.
        f.Toggle(C::chbWatchstart);
        EXPECT_FALSE(f.IsChecked(C::chbStartInTray));
        EXPECT_FALSE(f.IsEnabled(C::chbStartInTray));
        // Start at login is turned on and off again. The expected notices below include the login
        // notice only once.
        f.Toggle(C::chbWinStart);
        f.Toggle(C::chbWinStart);
        // -1 because the stored help language is not in the list.
        EXPECT_EQ(f.ItemIndex(C::cbHelpLanguage), -1);
        f.ChooseItem(C::cbHelpLanguage, 0);
        std::vector<std::string> notices;
        // Every new box must be Information, never a question or an error.
        for (std::size_t i = boxes; i < ui.aBoxes.size(); ++i) {
            EXPECT_EQ(ui.aBoxes[i].kind, TMessageKind::Information);
            notices.push_back(ui.aBoxes[i].sText);
        }
        const std::string nextStart = "This change of program behavior will be active with next start of the program\t";
        EXPECT_EQ(notices, (std::vector<std::string>{nextStart, nextStart,
                                                     "This change of program behavior will be active with next user "
                                                     "login\t",
                                                     "This change will be active with next start of the program\t"}));

        // The time limit box fills its fields or empties them.
        f.Toggle(C::chbNV);
        EXPECT_EQ(f.TextOf(C::edNVDays), "");
        EXPECT_FALSE(f.IsEnabled(C::edNVHours));
        f.Toggle(C::chbNV);
        // Checking again fills in the defaults "12345" and "9-15".
        EXPECT_EQ(f.TextOf(C::edNVDays), "12345");
        EXPECT_EQ(f.TextOf(C::edNVHours), "9-15");
        EXPECT_TRUE(f.IsEnabled(C::edNVDays));

        // Fills in the platform's local IPv4 address.
        f.Press(C::btnLocalIP);
        EXPECT_EQ(f.TextOf(C::edPermittedIP), sandbox.platform.sLocalIPv4);

        // Each page gets its first control focused and its own help topic.
        for (const P page : {P::cpSetupPassword, P::cpTransferProtocol, P::cpWatchingRules, P::cpProgramSettings,
                             P::cpSupportSettings}) {
            f.ChoosePage(page);
            f.Press(C::btnHelp);
        }
        f.Press(C::btnCancel);
    };
    EXPECT_EQ(screen.Show(data), TConfigurationScreenPort::kCancelled);
    EXPECT_EQ(ui.aHelpTopics, (std::vector<std::int32_t>{130000, 142000, 150000, 160000, 170000}));
    std::vector<std::string> focus;
    // Collects all focus calls. Only the last five, one per page chosen, are compared below.
    for (const std::string& call : form.aCalls) {
        if (call.rfind("focus ", 0) == 0) focus.push_back(call);
    }
    EXPECT_EQ(std::vector<std::string>(focus.end() - 5, focus.end()),
              (std::vector<std::string>{"focus edOldPassword", "focus rbHTTP", "focus speInterval",
                                        "focus chbWinStart", "focus chbDebugMode"}));
    // Cancelled: nothing reached the data.
    EXPECT_EQ(d.ptUploadProtocol, tptFtp);
}

TEST_F(ConfigurationScreenTest, StartWithTheSession) {
    UseServer();
    // The entry file lives in the sandbox's config home.
    const std::string autostart = sandbox.ConfigHome() + "/autostart";
    const std::string entry = autostart + "/zelkotransfer.desktop";
    // Toggles only when the box differs from the wanted state, so it works whatever the window
    // shows first.
    const auto saveStartWithSession = [&](bool start) {
        return Save([&](TForm& f) {
            if (f.IsChecked(C::chbWinStart) != start) f.Toggle(C::chbWinStart);
        });
    };
    // Turning it on writes the entry with the platform's own text and stores lWinstartRun.
    EXPECT_EQ(saveStartWithSession(true), TConfigurationScreenPort::kSaved);
    EXPECT_TRUE(data._rData.rProgram.lWinstartRun);
    EXPECT_EQ(TSandbox::ReadFile(entry), platform::AutostartEntryText(sandbox.platform.sProgramFile));
    // Turning it off removes the entry.
    EXPECT_EQ(saveStartWithSession(false), TConfigurationScreenPort::kSaved);
    EXPECT_FALSE(fs::exists(entry));

    // Each case spoils the autostart path, then asks for the state that needs it. A directory at
    // the entry path can be neither written as a file nor removed as one, since the directory is
    // not empty.
    const struct {
        std::string sName;
        std::function<void()> spoil;
        bool lStart;
        std::string sMessage;
    } cases[] = {
        {"no autostart folder", [&] { sandbox.WriteFile("xdg/config/autostart", "a file"); }, true,
         "Automatic program start at login cannot be set !\t"},
        {"entry not writable", [&] { fs::create_directories(entry + "/in-the-way"); }, true,
         "Automatic program start at login cannot be enabled !\t"},
        {"entry not deletable", [&] { fs::create_directories(entry + "/in-the-way"); }, false,
         "Automatic program start at login cannot be disabled !\t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sName);
        // Removes the previous case's leftovers before spoiling again.
        fs::remove_all(autostart);
        c.spoil();
        // Stores the opposite state, so the save must change the start at login.
        data._rData.rProgram.lWinstartRun = !c.lStart;
        EXPECT_EQ(saveStartWithSession(c.lStart), TConfigurationScreenPort::kCancelled);
        EXPECT_EQ(Refusal(), (std::vector<std::string>{c.sMessage, "page Program settings", "mark chbWinStart",
                                                       "focus chbWinStart"}));
        // Turned back, so that the next save does not try the same again.
        EXPECT_EQ(form.IsChecked(C::chbWinStart), !c.lStart);
    }
}

// Told to end while a save runs (its windows let events through): it goes no further, makes
// no further attempt at a host, and neither asks the servers nor changes the machine.
TEST_F(ConfigurationScreenTest, AnEndRequestedDuringTheSaveStopsIt) {
    UseServer();
    // Kept to show that the ended save changed nothing.
    const TConfigurationDataRecord before = data._rData;
    const std::string entry = sandbox.ConfigHome() + "/autostart/zelkotransfer.desktop";
    // lUnattended is set inside the session, after Save is pressed, so the save sees the end
    // request while it runs.
    EXPECT_EQ(Save([&](TForm& f) {
                  f.Toggle(C::chbWinStart);
                  ui.lUnattended = true;
              }),
              TConfigurationScreenPort::kCancelled);
    // No request reached the filekey peer.
    EXPECT_TRUE(server->Requests().empty());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(data._rData, before);

    // The end comes while an FTP host that does not answer is being tried.
    ui.lUnattended = false;
    // Counts the event passes during the next save.
    ui.iProcessMessagesCalls = 0;
    // The first time the save lets events through, the end is requested.
    ui.fProcessMessages = [&] { ui.lUnattended = true; };
    data._rData.ptUploadProtocol = tptFtp;
    EXPECT_EQ(Save([&](TForm& f) {
                  f.Type(C::edFtpUser, "agent");
                  f.Type(C::edFtpIdent, "agent");
                  f.Type(C::edFtpPassword, "secret");
                  f.EditCell(G::rxgFtpHosts, 0, kFtpHostName, "127.0.0.1");
                  // A host that does not answer, so the save is still waiting on it when the end
                  // comes.
                  f.EditCell(G::rxgFtpHosts, 0, kFtpHostPort, std::to_string(ClosedPort()));
                  f.Toggle(C::chbWinStart);
              }),
              TConfigurationScreenPort::kCancelled);
    // One attempt, not the three a person waits for.
    EXPECT_EQ(ui.iProcessMessagesCalls, 1);
    // The start at login was not set either.
    EXPECT_FALSE(fs::exists(entry));
}

TEST_F(ConfigurationScreenTest, ControllerOpensTheScreenInConfiguration) {
    UseServer();
    // The program environment below needs to run elevated to reach the configuration.
    sandbox.platform.lRunningElevated = true;
    const TEnvironment programEnvironment(ProgramFolders(true), sandbox.platform);
    TForm window;
    ui.oForm = &window;
    ui.aAnswers = {mbOK};  // no configuration yet: configure now
    TRecordingPoster poster;
    TControllerOptions controllerOptions;
    // The pid keeps the name apart from other test runs on the machine.
    controllerOptions.sFileQueueMutexName = "ZELKOTEST_CFGSCREEN_" + std::to_string(getpid());
    TController controller(programEnvironment, ui, &poster, controllerOptions);
    // There is no configuration yet, so the controller stays in start.
    ASSERT_EQ(controller.CurrentState(), stStart);

    const std::string port = std::to_string(server->Port());
    window.fSession = [&](TForm& f) {
        f.LogIn("opalgrey");
        f.Type(C::edHttpsUrl, "https://127.0.0.1");
        f.Type(C::edHttpsPort, port);
        f.Type(C::edHttpsUser, "agent");
        f.Type(C::edHttpsPassword, "secret");
        FillRule(f, 0, {"Sabre", Dir("data/sabre"), Dir("bak/sabre"), ".*", "include"});
        f.Press(C::btnSave);
    };
    // The save closes the window, and the controller moves on to idle.
    controller.RunChangeState("001-001", stConfiguration, true);
    EXPECT_EQ(controller.CurrentState(), stIdle);

    // The configurator wrote what was saved.
    TConfigurator stored(programEnvironment, nullptr, nullptr);
    stored.ReadConfiguration();
    EXPECT_EQ(stored.ConfigurationData()._rData.rHttpTransfer.rBase.sPort, port);
    EXPECT_EQ(stored.ConfigurationData()._rData.rWatchingRules.slCRSTypes, TStringList{"Sabre"});
    // The pinned certificate was stored too.
    EXPECT_FALSE(stored.ConfigurationData()._rData.rHttpTransfer.rCert.sKnownCert.empty());

    // Setup from idle shows it again; cancelled, the program stays idle.
    window.aCalls.clear();
    window.fSession = [](TForm& f) { f.Press(C::btnAuthCancel); };
    controller.RunChangeState("005-001", stConfiguration, true);
    EXPECT_EQ(controller.CurrentState(), stIdle);
    // The prompt was shown again for setup from idle.
    EXPECT_NE(std::find(window.aCalls.begin(), window.aCalls.end(), "prompt"), window.aCalls.end());
}

TEST_F(ConfigurationScreenTest, FtpIsSetUpFromNothingAndEachProtocolKeepsWhatWasTypedUntilSave) {
    UseServer();
    // An FTP peer over TLS that the save connects to.
    TFtpPeer ftps(sandbox.Path("ftps"), {.lTls = true});
    EXPECT_EQ(Save([&](TForm& f) {
                  f.Select(C::rbFTP);
                  EXPECT_TRUE(f.IsVisible(C::pnlFtp));
                  // With no FTP settings stored, the timeout field shows 10.
                  EXPECT_EQ(f.TextOf(C::speFtpTimeout), "10");
                  f.Type(C::edFtpUser, "agent");
                  f.Type(C::edFtpIdent, "agency");
                  f.Type(C::edFtpPassword, "secret");
                  f.Type(C::speFtpTimeout, "20");
                  // Passive starts checked, so this toggle stores lPassive false.
                  f.Toggle(C::chbFtpPassive);
                  f.Select(C::rbHTTP);
                  // HTTPS text is typed but not saved, because FTP is the protocol chosen at Save.
                  f.Type(C::edHttpsUrl, "https://not.saved.example");
                  f.Select(C::rbFTP);
                  f.EditCell(G::rxgFtpHosts, 0, kFtpHostName, "127.0.0.1");
                  // Save takes what the open editor holds.
                  f.TypeIntoCell(G::rxgFtpHosts, 0, kFtpHostPort, ftps.PortText());
              }),
              TConfigurationScreenPort::kSaved);
    // The open port editor was committed exactly once.
    EXPECT_EQ(std::count(form.aCalls.begin(), form.aCalls.end(), "commit"), 1);
    const auto& d = data._rData;
    EXPECT_EQ(d.ptUploadProtocol, tptFtp);
    EXPECT_EQ(d.rFtpTransfer.sLogin, "agent");
    EXPECT_EQ(d.rFtpTransfer.sIdent, "agency");
    EXPECT_EQ(d.rFtpTransfer.sPassword, "secret");
    EXPECT_EQ(d.rFtpTransfer.iConnTimeout, 20);
    EXPECT_FALSE(d.rFtpTransfer.lPassive);
    // Stored true though the session touched no secure setting; this run's host was the TLS peer.
    EXPECT_TRUE(d.rFtpTransfer.lSecure);
    EXPECT_EQ(d.rFtpTransfer.slHostNames, TStringList{"127.0.0.1"});
    EXPECT_EQ(d.rFtpTransfer.slHostPorts, TStringList{ftps.PortText()});
    // The host was pinned as known after the check.
    EXPECT_EQ(d.rFtpTransfer.slKnownNames, TStringList{"127.0.0.1"});
    // The program-settings check ran last.
    EXPECT_EQ(ui.aOneLineTexts.back(), "checking program settings...");
}

TEST_F(ConfigurationScreenTest, CancelTakesWhatAnOpenEditorHoldsBeforeItCloses) {
    form.fSession = [](TForm& f) {
        f.LogIn("opalgrey");
        // Leaves the editor open with "^typed$" in it.
        f.TypeIntoCell(G::rxgDirs, 0, kRuleFileMask, "^typed$");
        f.Press(C::btnCancel);
        // Cancel committed the open editor into the cell before closing.
        EXPECT_EQ(f.CellOf(G::rxgDirs, 0, kRuleFileMask), "^typed$");
    };
    EXPECT_EQ(screen.Show(data), TConfigurationScreenPort::kCancelled);
    // The commit comes right before the window closes.
    EXPECT_EQ(std::vector<std::string>(form.aCalls.end() - 2, form.aCalls.end()),
              (std::vector<std::string>{"commit", "close 2"}));
    // Cancelled, so the committed mask never reached the record.
    EXPECT_EQ(data._rData.rWatchingRules.slDataFileMask, TStringList{".*"});
}

TEST_F(ConfigurationScreenTest, ValuesOutsideTheirRangeAreShownAsTheyAreAndRefusedWithTheRange) {
    // Each case stores or types a value outside its range. The value is shown as it is, and Save
    // refuses it with the range in the message.
    const struct {
        std::string sName;
        std::function<void(TConfigurationDataRecord&)> store;
        std::function<void(TForm&)> type;
        C control;
        std::string sShown, sMessage, sPage;
    } cases[] = {
        {"stored interval", [](auto& d) { d.rWatchingRules.iCollectorInterval = 2; }, {}, C::speInterval, "2",
         "Check time interval out of range ( 5..90 seconds ) !\t", "Watching rules"},
        {"stored log size", [](auto& d) { d.rProgram.iLogMaxSize = 200; }, {}, C::speLogSize, "200",
         "Maximum log file size out of range ( 5..100 MB ) !\t", "Program settings"},
        {"stored FTP timeout",
         [](auto& d) {
             d.ptUploadProtocol = tptFtp;
             // An FTP value of 5 against the 10..360 range; 5 is also what the field should show.
             d.rFtpTransfer = {"agent", "agent", "secret", 5};
         },
         {}, C::speFtpTimeout, "5", "Connection timeout out of range ( 10..360 seconds ) !\t", "Transfer protocol"},
        {"typed package size", {}, [](TForm& f) { f.Type(C::spePackageSize, "100"); }, C::spePackageSize, "100",
         "Maximum package size out of range ( 256..2048 kB ) !\t", "Watching rules"},
        {"nothing typed", {}, [](TForm& f) { f.Type(C::speInterval, ""); }, C::speInterval, "",
         "Check time interval out of range ( 5..90 seconds ) !\t", "Watching rules"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sName);
        // A fresh record per case, so one case's stored value does not leak into the next.
        TConfigurationData stored(environment);
        stored._rData = data._rData;
        if (c.store) c.store(stored._rData);
        const TConfigurationDataRecord before = stored._rData;
        form.fSession = [&](TForm& f) {
            f.LogIn("opalgrey");
            if (c.type) c.type(f);
            // Out-of-range values are shown as stored, not clamped to the range.
            EXPECT_EQ(f.TextOf(c.control), c.sShown);
            f.Press(C::btnSave);
            f.Press(C::btnCancel);
        };
        EXPECT_EQ(screen.Show(stored), TConfigurationScreenPort::kCancelled);
        // ControlName gives the same name the form records in its mark and focus calls.
        const std::string field = ControlName(c.control);
        EXPECT_EQ(Refusal(), (std::vector<std::string>{c.sMessage, "page " + c.sPage, "mark " + field, "focus " + field}));
        // Nothing was changed unasked.
        EXPECT_EQ(form.TextOf(c.control), c.sShown);
        // Nothing was stored.
        EXPECT_EQ(stored._rData, before);
    }
}

TEST_F(ConfigurationScreenTest, RulesAndHostsBeyondWhatTheWindowHoldsGoOnlyWhenTheAdministratorAgrees) {
    UseServer();
    auto& d = data._rData;
    // More FTP hosts than the window's three: the question comes before any server is asked.
    TConfigurationData ftp(environment);
    ftp._rData = d;
    ftp._rData.ptUploadProtocol = tptFtp;
    ftp._rData.rFtpTransfer = {"agent", "agent", "secret"};
    // Five hosts where the window holds three.
    ftp._rData.rFtpTransfer.slHostNames = {"a.example", "b.example", "c.example", "d.example", "e.example"};
    ftp._rData.rFtpTransfer.slHostPorts = {"21", "21", "21", "21", "21"};
    const TConfigurationDataRecord before = ftp._rData;
    form.fSession = [](TForm& f) {
        f.LogIn("opalgrey");
        f.Press(C::btnSave);
        f.Press(C::btnCancel);
    };
    // No answer is queued for the question, and the save ends cancelled with the record unchanged.
    EXPECT_EQ(screen.Show(ftp), TConfigurationScreenPort::kCancelled);
    ASSERT_FALSE(ui.aBoxes.empty());
    const TMessageBoxRequest& question = ui.aBoxes.back();
    EXPECT_EQ(question.kind, TMessageKind::Warning);
    EXPECT_EQ(question.buttons, mbYes | mbNo);
    EXPECT_EQ(question.defaultButton, mbNo);
    EXPECT_EQ(question.sText,
              "The configuration holds 5 FTP hosts, this window the first 3 only.\t\r\n\r\nSave and remove the "
              "others ?\t");
    // Backup folders were checked last, so the question came after the folder checks and before
    // any host.
    EXPECT_EQ(ui.aOneLineTexts.back(), "checking backup directory...");
    EXPECT_EQ(ftp._rData, before);

    // More rules than the window's 105: agreed to, the first 105 are saved.
    for (int rule = 1; rule <= kRuleRows; ++rule) {
        const std::string n = std::to_string(rule);
        d.rWatchingRules.slCRSTypes.push_back("Sabre");
        d.rWatchingRules.slDataDirs.push_back(Dir("data/" + n));
        d.rWatchingRules.slBakDirs.push_back(Dir("bak/" + n));
        d.rWatchingRules.slDataFileMask.push_back(".*");
    }
    ui.aBoxes.clear();
    // Agree to drop what the window cannot hold.
    ui.aAnswers = {mbYes};
    // The save passes every check, so it reaches the filekey server.
    EXPECT_EQ(Save(), TConfigurationScreenPort::kSaved);
    EXPECT_EQ(ui.aBoxes.front().sText,
              "The configuration holds 106 watching rules, this window the first 105 only.\t\r\n\r\nSave and "
              "remove the others ?\t");
    // The first rule is the stored Amadeus one. Rules 1..104 fill the rest of the 105 rows, so the
    // last kept is data/104 and rule 105 is dropped.
    EXPECT_EQ(d.rWatchingRules.slCRSTypes.size(), static_cast<std::size_t>(kRuleRows));
    EXPECT_EQ(d.rWatchingRules.slDataDirs.back(), Dir("data/104"));
}

TEST_F(ConfigurationScreenTest, ASaveThatCannotBeWrittenLeavesTheConfigurationAndTheStartAtLoginAsTheyWere) {
    UseServer();
    const std::string entry = sandbox.ConfigHome() + "/autostart/zelkotransfer.desktop";
    const TConfigurationDataRecord before = data._rData;
    // The store's reply. A non-empty text is the failure shown to the person; clearing it lets the
    // next save succeed.
    std::string failure = "No space left on device";
    std::vector<std::string> written;
    // Records the mask each store attempt receives, then replies with failure.
    const TConfigurationScreenPort::TStore store = [&](const TConfigurationData& saved) {
        written.push_back(saved._rData.rWatchingRules.slDataFileMask[0]);
        return failure;
    };
    form.fSession = [&](TForm& f) {
        f.LogIn("opalgrey");
        f.EditCell(G::rxgDirs, 0, kRuleFileMask, "^new$");
        f.Toggle(C::chbWinStart);
        f.Press(C::btnSave);
        // Told, and still there to try again or to cancel.
        EXPECT_EQ(ui.aBoxes.back().sText, "Configuration not saved !\t\r\n\r\n( No space left on device )\t");
        EXPECT_FALSE(f.iClosedWith);
        EXPECT_TRUE(f.IsEnabled(C::btnSave));
        // The start at login is set only after the store succeeds.
        EXPECT_FALSE(fs::exists(entry));
        EXPECT_EQ(data._rData.rWatchingRules.slDataFileMask, TStringList{".*"});
        EXPECT_FALSE(data._rData.rProgram.lWinstartRun);
        // The next attempt succeeds.
        failure.clear();
        f.Press(C::btnSave);
    };
    EXPECT_EQ(screen.Show(data, store), TConfigurationScreenPort::kSaved);
    // Both attempts passed the same unsaved mask: the failure kept what the window held.
    EXPECT_EQ(written, (std::vector<std::string>{"^new$", "^new$"}));
    EXPECT_EQ(data._rData.rWatchingRules.slDataFileMask, TStringList{"^new$"});
    EXPECT_TRUE(data._rData.rProgram.lWinstartRun);
    // Set once the store succeeded.
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_NE(data._rData, before);
}

