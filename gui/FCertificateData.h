#pragma once
// The certificate dialog: a server's certificate laid out as its details, its subject
// and its issuer, to be accepted or rejected, or only looked at. It shows the texts and
// buttons it is given (TCertificateDialog) as they are.
#include <QDialog>
#include <array>
#include <cstdint>
#include <functional>

#include "shell/configuration/CertificateTexts.h"

class QGroupBox;
class QLabel;
class QPushButton;
class TElidedLabel;

class TfmCertificateData : public QDialog {
public:
    static constexpr int kAccepted = 1;
    static constexpr int kRejected = 2;
    // The seven parts of a name, in the order the groups show them.
    static constexpr std::size_t kNameParts = 7;
    using TNameLabels = std::array<TElidedLabel*, kNameParts>;
    using TShowHelp = std::function<void(std::int32_t helpContext, QWidget* parent)>;

    TfmCertificateData(QWidget* parent, TShowHelp showHelp);

    void FillForm(const TCertificateDialog& dialog);
    // kAccepted, or kRejected when rejected or closed.
    int ShowForm();

    QLabel* lblInfo;
    TElidedLabel* lblHost;
    TElidedLabel* lblValidFrom;
    TElidedLabel* lblValidTo;
    TElidedLabel* lblSerialNumber;
    TElidedLabel* lblPublicKeyAlgorithm;
    TElidedLabel* lblFingerprint;
    TElidedLabel* lblFingerprintSha1;
    TElidedLabel* lblFingerprintSha256;
    TNameLabels aSubject{};
    TNameLabels aIssuer{};
    QPushButton* btnAccept;
    QPushButton* btnReject;
    QPushButton* btnHelp;

protected:
    void reject() override { done(kRejected); }

private:
    QGroupBox* CreateDetails();
    QGroupBox* CreateName(const char* caption, const char* objectName, const char* namePrefix, TNameLabels& labels);
    QLayout* CreateButtons();
    static void ShowName(const TNameLabels& labels, const TCertNameFields& name);

    TShowHelp _fShowHelp;
    std::int32_t _iHelpContext = TCertificateDialog::kHelpContext;
};
