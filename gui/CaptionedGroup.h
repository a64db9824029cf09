#pragma once
// A group box whose caption is bold while the controls inside keep the normal font.
#include <QGroupBox>

// content: the widget that takes the controls.
QGroupBox* NewCaptionedGroup(const QString& caption, const char* objectName, QWidget*& content);
