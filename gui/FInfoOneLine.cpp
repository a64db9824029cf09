#include "gui/FInfoOneLine.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMetaObject>
#include <QVBoxLayout>

#include "gui/PaintNow.h"

namespace {
constexpr int kClientWidth = 272;
constexpr int kClientHeight = 71;
constexpr int kOffset = 20;
}  // namespace

TfmInfoOneLine::TfmInfoOneLine()
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName("fmInfoOneLine");
    setModal(true);
    setFixedSize(kClientWidth, kClientHeight);
    setWindowTitle("please wait");
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(250, 252, 147));
    palette.setColor(QPalette::WindowText, Qt::black);
    setPalette(palette);
    stInfo = new QLabel(this);
    stInfo->setAlignment(Qt::AlignCenter);
    stInfo->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(stInfo);
    Clear();
}

void TfmInfoOneLine::SetInfo(const std::string& infoMsg, int x, int y) {
    _sInfoMsg = infoMsg;
    move(x + kOffset, y + kOffset);
}

void TfmInfoOneLine::SetProcTask(TObjectProc procTask) {
    _procTask = std::move(procTask);
    _lFuncResult = false;
    _funcTask = {};
}

void TfmInfoOneLine::SetFuncTask(TObjectBooleanFunc funcTask) {
    _procTask = {};
    _lFuncResult = false;
    _funcTask = std::move(funcTask);
}

int TfmInfoOneLine::ShowModal() {
    _eTaskError = nullptr;
    const int result = exec();
    if (_eTaskError) std::rethrow_exception(std::exchange(_eTaskError, nullptr));
    return result;
}

void TfmInfoOneLine::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A window brought back from the desktop's minimised state is shown again: only our
    // own showing starts the task.
    if (event->spontaneous() || _lRunning) return;
    stInfo->setText(QString::fromStdString(_sInfoMsg));
    // The task runs once the window is up and painted, inside its modal loop.
    QMetaObject::invokeMethod(this, &TfmInfoOneLine::RunTask, Qt::QueuedConnection);
}

void TfmInfoOneLine::RunTask() {
    if (_lRunning) return;
    _lRunning = true;
    try {
        PaintNow(*this);
        QCoreApplication::processEvents();
        if (_procTask) {
            _procTask();
        } else if (_funcTask) {
            _lFuncResult = _funcTask();
        }
        QCoreApplication::processEvents();
    } catch (...) {
        // The window must not stay up waiting for someone to close it: the caller gets the error.
        _eTaskError = std::current_exception();
    }
    _lRunning = false;
    Clear();
    done(QDialog::Accepted);
}

void TfmInfoOneLine::Clear() {
    _sInfoMsg.clear();
    _procTask = {};
    _funcTask = {};
}

void TfmInfoOneLine::closeEvent(QCloseEvent* event) {
    if (_lRunning) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
