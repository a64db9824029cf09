#pragma once
// The colours of the configuration window's fields: light yellow while a field has the
// focus, white otherwise, the button face while disabled, and white text on red while a
// check has marked it faulty, which ends with the colours it had before.
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QWidget>

class TFieldColours : public QObject {
public:
    static inline const QColor kFocusColour{250, 252, 147};
    static inline const QColor kFaultyColour{Qt::red};

    // The field's colours follow its focus, enabled state and mark from now on.
    void Add(QWidget* field);
    // Any widget can be marked: a field, a check box.
    void MarkFaulty(QWidget* widget);
    void UnmarkFaulty();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Paint(QWidget* widget) const;
    bool IsField(const QWidget* widget) const;

    QPointer<QWidget> _wFaulty;
    bool _lFaultyFilled = false;  // the marked widget's own background filling
};
