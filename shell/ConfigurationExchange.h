#pragma once
// The configuration from the command line, for machines without the configuration window
// and for setting up many workstations alike: export the stored configuration as its
// plain document, or import such a document into the encrypted file. Both need an
// elevated user and the administration password.
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

class TConfigurationData;
class TEnvironment;

// Answers the password question; none when nothing could be read.
using TPasswordSource = std::function<std::optional<std::string>()>;

// Writes the stored configuration's document to the file (readable by its owner only).
// The exit status: 0 done, 2 refused or failed, with the reason on err.
int ExportConfiguration(const TEnvironment& environment, const std::string& fileName,
                        const TPasswordSource& readPassword, std::ostream& out, std::ostream& err);

// Reads the document, checks it as the program checks its configuration at start (the
// rules' directories included) and stores it in the encrypted file. The password is the
// stored configuration's, or the default one when there is no readable configuration.
// Takes the single-instance lock, so that no running copy keeps an outdated configuration.
// The exit status: 0 done, 1 another copy runs, 2 refused or failed; then the stored
// configuration is as it was.
int ImportConfiguration(const TEnvironment& environment, const std::string& fileName,
                        const TPasswordSource& readPassword, std::ostream& out, std::ostream& err);

// What the commands that change the stored configuration share.

// The stored configuration's data; False (data half read or at defaults), with the
// reason, when there is no readable one. The rules' directories are not looked at.
bool ReadStoredData(const TEnvironment& environment, TConfigurationData& data, std::string& problem);
// True when the user may change the program's data folder; otherwise says so on err.
bool ElevatedOrTold(const TEnvironment& environment, const std::string& what, std::ostream& err);
// True when the program's folders are safe to use; otherwise says on err what is not.
bool FolderSafeOrTold(const TEnvironment& environment, const std::string& what, std::ostream& err);
// Asks for the administration password and compares it with the stored stamp.
bool PasswordAccepted(const std::string& authorization, const TPasswordSource& readPassword, std::ostream& err);

// Holds the single-instance lock while a command changes the stored configuration, so
// that no running copy keeps an outdated one; released on every way out. Refused, it
// says so on err: "stop the running program before " + doing, or notDone + why.
class TInstanceLock {
public:
    TInstanceLock(const TEnvironment& environment, std::ostream& err, const std::string& doing,
                  const std::string& notDone);
    ~TInstanceLock();
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;
    bool Held() const { return _lHeld; }
    // The exit status when the lock is not held: 1 another copy runs, 2 no lock file.
    int Refusal() const { return _iRefusal; }

private:
    static std::string AsLines(const std::string& message);

    bool _lHeld = false;
    int _iRefusal = 1;
};
