/*
 * Builds the certificate dialog once in the constructor; FillForm then copies a TCertificateDialog
 * into its labels and buttons, and ShowForm runs it modally. Every value sits in a TElidedLabel
 * beside its caption in a two-column grid, and its whole text is repeated in the tooltip. The
 * subject and issuer groups share one builder and one filler, both driven by the seven-entry
 * tables of captions and object names. The Help button calls the injected TShowHelp with the
 * context that the last FillForm gave.
 */
#include "gui/FCertificateData.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "gui/CaptionedGroup.h"
#include "gui/ElidedLabel.h"
#include "shell/MessageBoxText.h"

namespace {

// Least client size; the constructor widens it where the size hint needs more.
constexpr int kClientWidth = 788;
constexpr int kClientHeight = 405;

// Indexed by name part. The order must match the parts array in ShowName, or values land under the
// wrong captions.
const char* const kNameCaptions[TfmCertificateData::kNameParts] = {
    "Common name:", "Organization:", "Unit:", "Country:", "State:", "Locality:", "E-mail:"};
const char* const kNameObjects[TfmCertificateData::kNameParts] = {
    "CommonName", "Organization", "Unit", "Country", "State", "Locality", "Email"};

QString AsQString(const std::string& text) { return QString::fromStdString(text); }

// A label and its value on the next row of the grid.
TElidedLabel* AddValue(QGridLayout* grid, const char* caption, const QString& objectName) {
    // rowCount points past the rows already used, so each call appends a row below them.
    const int row = grid->rowCount();
    auto* value = new TElidedLabel;
    value->setObjectName(objectName);
    grid->addWidget(new QLabel(caption), row, 0);
    grid->addWidget(value, row, 1);
    return value;
}

QGridLayout* NewValueGrid(QWidget* content) {
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(4, 2, 4, 2);
    grid->setVerticalSpacing(3);
    // The value column takes all spare width, so captions keep their size and only values are
    // elided.
    grid->setColumnStretch(1, 1);
    return grid;
}

}  // namespace

TfmCertificateData::TfmCertificateData(QWidget* parent, TShowHelp showHelp)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      _fShowHelp(std::move(showHelp)) {
    setObjectName("fmCertificateData");
    setModal(true);
    lblInfo = new QLabel;
    lblInfo->setObjectName("lblInfo");
    lblInfo->setWordWrap(true);
    // Plain text, so markup-like characters in the info are shown as typed rather than taken as
    // rich text.
    lblInfo->setTextFormat(Qt::PlainText);
    auto* names = new QHBoxLayout;
    names->addWidget(CreateName("   Subject of certificate:   ", "gbSubject", "lblSubject", aSubject));
    names->addWidget(CreateName("   Certificate issuer:   ", "gbIssuer", "lblIssuer", aIssuer));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblInfo);
    layout->addWidget(CreateDetails());
    layout->addLayout(names);
    layout->addStretch(1);
    layout->addLayout(CreateButtons());
    // Fixed at no less than 788 by 405, or at the size hint where that is larger, e.g. when the
    // SHA-256 label's minimum width pushes the hint past 788.
    setFixedSize(sizeHint().expandedTo(QSize(kClientWidth, kClientHeight)));
}

QGroupBox* TfmCertificateData::CreateDetails() {
    QWidget* content = nullptr;
    QGroupBox* group = NewCaptionedGroup("   Certificate details:   ", "gbDetails", content);
    QGridLayout* grid = NewValueGrid(content);
    lblHost = AddValue(grid, "Host:", "lblHost");
    lblValidFrom = AddValue(grid, "Valid from:", "lblValidFrom");
    lblValidTo = AddValue(grid, "Valid to:", "lblValidTo");
    lblSerialNumber = AddValue(grid, "Serial number:", "lblSerialNumber");
    lblPublicKeyAlgorithm = AddValue(grid, "Public key algorithm:", "lblPublicKeyAlgorithm");
    lblFingerprint = AddValue(grid, "Fingerprint (MD5):", "lblFingerprint");
    lblFingerprintSha1 = AddValue(grid, "Fingerprint (SHA-1):", "lblFingerprintSha1");
    lblFingerprintSha256 = AddValue(grid, "Fingerprint (SHA-256):", "lblFingerprintSha256");
    // The fingerprint a person compares byte by byte is never cut: the window is as wide as
    // 32 of the widest hexadecimal bytes need.
    QString widest = "DD";
    for (int byte = 1; byte < 32; ++byte) widest += ":DD";
    // The sample is "DD" plus 31 times ":DD", 95 characters for 32 bytes, and 2 pixels are added
    // to its width.
    lblFingerprintSha256->setMinimumWidth(lblFingerprintSha256->fontMetrics().horizontalAdvance(widest) + 2);
    return group;
}

QGroupBox* TfmCertificateData::CreateName(const char* caption, const char* objectName, const char* namePrefix,
                                          TNameLabels& labels) {
    QWidget* content = nullptr;
    QGroupBox* group = NewCaptionedGroup(caption, objectName, content);
    QGridLayout* grid = NewValueGrid(content);
    for (std::size_t part = 0; part < kNameParts; ++part) {
        // Object names join prefix and part, e.g. "lblIssuer" and "Country" give
        // "lblIssuerCountry".
        labels[part] = AddValue(grid, kNameCaptions[part], QString(namePrefix) + kNameObjects[part]);
    }
    return group;
}

QLayout* TfmCertificateData::CreateButtons() {
    btnAccept = new QPushButton("&Accept");
    btnAccept->setObjectName("btnAccept");
    btnAccept->setToolTip("Press to accept certificate");
    btnReject = new QPushButton;
    btnReject->setObjectName("btnReject");
    btnHelp = new QPushButton("&Help");
    btnHelp->setObjectName("btnHelp");
    btnHelp->setToolTip("Press to open help");
    // done() ends exec() with this value, which ShowForm returns.
    connect(btnAccept, &QPushButton::clicked, this, [this] { done(kAccepted); });
    connect(btnReject, &QPushButton::clicked, this, [this] { done(kRejected); });
    // Reads _iHelpContext only when clicked, so it uses the context of the latest FillForm, or the
    // class default before any.
    connect(btnHelp, &QPushButton::clicked, this, [this] { _fShowHelp(_iHelpContext, this); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnAccept);
    buttons->addWidget(btnReject);
    buttons->addSpacing(16);
    buttons->addWidget(btnHelp);
    return buttons;
}

void TfmCertificateData::FillForm(const TCertificateDialog& dialog) {
    setWindowTitle(AsQString(dialog.sCaption));
    lblInfo->setText(AsQString(MessageBoxPlainText(dialog.sInfo)));
    // Pairs each detail label with its value in dialog; the pointers are used only inside this
    // call.
    const std::pair<TElidedLabel*, const std::string*> details[] = {
        {lblHost, &dialog.sHost},
        {lblValidFrom, &dialog.sValidFrom},
        {lblValidTo, &dialog.sValidTo},
        {lblSerialNumber, &dialog.sSerialNumber},
        {lblPublicKeyAlgorithm, &dialog.sPublicKeyAlgorithm},
        {lblFingerprint, &dialog.sFingerprint},
        {lblFingerprintSha1, &dialog.sFingerprintSha1},
        {lblFingerprintSha256, &dialog.sFingerprintSha256}};
    // Some values keep blanks at their edges; shown as they are, they would stand out of
    // the column the others line up in.
    for (const auto& [label, value] : details) {
        const QString text = AsQString(*value).trimmed();
        label->SetFullText(text);
        // The tooltip keeps the whole value wherever the label shows it cut.
        label->setToolTip(text);
    }
    ShowName(aSubject, dialog.rSubject);
    ShowName(aIssuer, dialog.rIssuer);
    // Accept may be hidden or disabled, leaving only Reject.
    btnAccept->setVisible(dialog.lAcceptVisible);
    btnAccept->setEnabled(dialog.lAcceptEnabled);
    btnAccept->setDefault(dialog.lAcceptDefault);
    btnReject->setText(AsQString(dialog.sRejectCaption));
    btnReject->setToolTip(AsQString(dialog.sRejectHint));
    btnReject->setDefault(dialog.lRejectDefault);
    _iHelpContext = dialog.iHelpContext;
}

void TfmCertificateData::ShowName(const TNameLabels& labels, const TCertNameFields& name) {
    const std::string* parts[kNameParts] = {&name.sCommonName, &name.sOrganization, &name.sUnit,  &name.sCountry,
                                            &name.sState,      &name.sLocality,     &name.sEmail};
    for (std::size_t part = 0; part < kNameParts; ++part) {
        // A name given more than once shows its first value; the hint holds them all.
        labels[part]->SetFullText(AsQString(FirstLine(*parts[part])));
        // The tooltip gets every value, with CRLF turned into LF so that each one breaks onto its
        // own line.
        labels[part]->setToolTip(AsQString(*parts[part]).replace("\r\n", "\n"));
    }
}

int TfmCertificateData::ShowForm() {
    // Over its parent where it has one, else in the middle of the screen.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Moves the top-left corner so that the window's centre lands on the centre of the primary
    // screen's free area.
    if (parentWidget() == nullptr && screen != nullptr) move(screen->availableGeometry().center() - rect().center());
    // Enter answers with the default button, whichever it is.
    QPushButton* preferred = btnAccept->isDefault() && btnAccept->isEnabled() ? btnAccept : btnReject;
    // Accept gets the focus only when it is both default and enabled; in any other case Reject
    // does.
    preferred->setFocus(Qt::OtherFocusReason);
    // Returns what done() got: kAccepted from Accept, and kRejected from Reject, Esc or closing
    // through the reject override.
    return exec();
}
