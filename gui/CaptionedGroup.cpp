#include "gui/CaptionedGroup.h"

#include <QApplication>
#include <QVBoxLayout>

QGroupBox* NewCaptionedGroup(const QString& caption, const char* objectName, QWidget*& content) {
    auto* group = new QGroupBox(caption);
    group->setObjectName(objectName);
    QFont bold = group->font();
    bold.setBold(true);
    group->setFont(bold);
    content = new QWidget;
    // Set explicitly, or the bold caption's font would pass on to every control inside.
    QFont normal = QApplication::font();
    normal.setBold(false);
    content->setFont(normal);
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(content);
    return group;
}
