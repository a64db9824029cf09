#pragma once
// A user-interface port that a test scripts: message boxes answer from a queue of
// answers (or their default), and everything asked of the person is recorded in order.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "config/ConfigurationScreenPort.h"
#include "shell/configuration/ConfigurationForm.h"
#include "shell/UserInterface.h"

class TScriptedConfigurationScreen : public TConfigurationScreenPort {
public:
    // A save has the configuration written, as the real screen does; when that fails,
    // the showing ends cancelled.
    int Show(TConfigurationData& data, const TStore& store) override {
        ++iShown;
        if (iAnswer != kSaved || !store) return iAnswer;
        sStoreFailure = store(data);
        return sStoreFailure.empty() ? kSaved : kCancelled;
    }
    using TConfigurationScreenPort::Show;
    int iAnswer = kCancelled;
    int iShown = 0;
    std::string sStoreFailure;  // why the last save was not written
};

class TScriptedUserInterface : public TUserInterface {
public:
    // Answers for the next message boxes, in order; when none is left, the default button.
    std::deque<TMessageButton> aAnswers;
    std::vector<TMessageBoxRequest> aBoxes;
    std::vector<std::string> aOneLineTexts;
    std::vector<std::string> aSplashTexts;
    std::vector<std::int32_t> aAnnounced;
    std::vector<std::string> aLogins;
    std::vector<TCertificateConfirmation> aCertificates;  // confirmations and views, in order
    std::vector<std::int32_t> aHelpTopics;
    int iProcessMessagesCalls = 0;
    // Runs whenever pending events would be handled (an end request may arrive then).
    TObjectProc fProcessMessages;
    // The program is told to end: nobody answers any more.
    bool lUnattended = false;
    bool lAcceptCertificates = false;
    // Runs while the certificate dialog is up, before it is answered.
    TObjectProc fOnConfirmCertificate;
    TScriptedConfigurationScreen oScreen;
    // When set, the screen is the controller's own, over this window, instead of oScreen.
    TConfigurationForm* oForm = nullptr;
    std::string sHelpFile;
    std::vector<std::string> aHelpFiles;  // every help file set, in order
    TObjectProcStr1 fWriteLogLine;

    TMessageButton MessageBox(const TMessageBoxRequest& request) override {
        aBoxes.push_back(request);
        if (aAnswers.empty()) return request.defaultButton;
        const TMessageButton answer = aAnswers.front();
        aAnswers.pop_front();
        return answer;
    }
    void RunOneLineTask(const std::string& info, const TObjectProc& task) override {
        aOneLineTexts.push_back(info);
        if (task) task();
    }
    bool RunOneLineFuncTask(const std::string& info, const TObjectBooleanFunc& task) override {
        aOneLineTexts.push_back(info);
        return task ? task() : false;
    }
    void ProcessMessages() override {
        ++iProcessMessagesCalls;
        if (fProcessMessages) fProcessMessages();
    }
    bool Unattended() const override { return lUnattended; }
    void ShowIntro() override {}
    void HideIntro() override {}
    void ShowInfo(const std::string& info) override { aSplashTexts.push_back(info); }
    void AnnounceProgramState(std::int32_t state) override { aAnnounced.push_back(state); }
    void ShowLogin(const std::string& login) override { aLogins.push_back(login); }
    void SetHelpFile(const std::string& fileName) override {
        sHelpFile = fileName;
        aHelpFiles.push_back(fileName);
    }
    std::string HelpFile() const override { return sHelpFile; }
    TConfigurationScreenPort* ConfigurationScreen(TLogData&) override { return oForm ? nullptr : &oScreen; }
    TConfigurationForm* ConfigurationForm() override { return oForm; }
    void AttachLog(TObjectProcStr1 writeLogLine) override { fWriteLogLine = std::move(writeLogLine); }
    // Answers as lAcceptCertificates says, whatever the dialog's buttons allow: the caller
    // must not take what could not have been accepted.
    bool ConfirmCertificate(const TCertificateConfirmation& certificate) override {
        aCertificates.push_back(certificate);
        if (fOnConfirmCertificate) fOnConfirmCertificate();
        return certificate.lWithConfirmation && lAcceptCertificates;
    }
    void ShowHelpTopic(std::int32_t helpContext) override { aHelpTopics.push_back(helpContext); }
};
