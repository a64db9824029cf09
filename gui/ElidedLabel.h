#pragma once
// A one-line value that shows as much of its text as fits, ending in "…" where it is cut,
// so that a long value neither widens its window nor is cut off unseen.
#include <QLabel>

class TElidedLabel : public QLabel {
public:
    TElidedLabel();

    void SetFullText(const QString& text);
    const QString& FullText() const { return _sFullText; }

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Elide();

    QString _sFullText;
};
