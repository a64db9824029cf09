/*
 * Provides the in-place editor for the cells of a configuration grid: a line edit, a read-only
 * directory field with a browse button, or a drop-down list, chosen by what the form owner
 * returns. When a cell is entered, the delegate asks the owner for the editor's kind and content.
 * It then filters the field's events to catch Enter, Esc, Tab and the focus moving away, and
 * reports the text and the way of leaving through CellEditorLeft. A dynamic "left" property marks
 * an editor that is finished, so that Commit, Discard, the filter and Leave act on it at most once
 * while it waits to be deleted. The last editor made is kept for Commit and Discard from outside.
 */
#include "gui/CellEditors.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>
#include <QValidator>

#include "gui/FieldColours.h"

namespace {

// Passed to setMaxVisibleItems for each list.
constexpr int kListLines = 12;
const char* const kDirectoryButtonHint = "Click to open directory selection window";

// Host names are typed in lower case, whatever the keyboard sends.
class TLowerCaseValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        // Lowering the case inside validate changes typed and pasted text in place; the result is
        // always Acceptable, so no input is refused.
        input = input.toLower();
        return Acceptable;
    }
};

QString AsQString(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// ---- the editor -------------------------------------------------------------------------

TCellEditorWidget::TCellEditorWidget(const TCellEditor& editor, int row, int column, QWidget* parent)
    : QWidget(parent), _iKind(editor.kind), _iRow(row), _iColumn(column) {
    setObjectName("cellEditor");
    // The grid draws its current cell white on black; text selected in the editor keeps
    // the desktop's own selection colours.
    QPalette own = palette();
    // Only the two selection roles are taken from the application palette, overriding what the
    // grid passes down.
    for (const auto role : {QPalette::Highlight, QPalette::HighlightedText}) {
        own.setColor(role, QApplication::palette().color(role));
    }
    setPalette(own);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    switch (editor.kind) {
        case TCellEditorKind::ceText: CreateText(editor); break;
        case TCellEditorKind::ceDirectory: CreateDirectory(editor); break;
        case TCellEditorKind::ceList: CreateList(editor); break;
    }
    // Field is the list or the line edit, so the hint and the focus go to the control that takes
    // the input.
    Field()->setToolTip(AsQString(editor.sHint));
    setFocusProxy(Field());
}

void TCellEditorWidget::CreateText(const TCellEditor& editor) {
    edText = new QLineEdit(this);
    edText->setObjectName("edCell");
    edText->setFrame(false);
    if (editor.lLowerCase) edText->setValidator(new TLowerCaseValidator(edText));
    const QString text = AsQString(editor.sText);
    // A longer text already stored stays whole: the limit is for typing.
    if (editor.iMaxLength > 0) edText->setMaxLength(std::max<int>(editor.iMaxLength, text.size()));
    edText->setText(text);
    // Selected so that typing replaces the old text.
    edText->selectAll();
    layout()->addWidget(edText);
}

void TCellEditorWidget::CreateDirectory(const TCellEditor& editor) {
    edText = new QLineEdit(this);
    edText->setObjectName("dedDir");
    edText->setFrame(false);
    // Only the dialog chooses a directory; Space empties the field.
    edText->setReadOnly(true);
    edText->setText(AsQString(editor.sText));
    btnDirectory = new QToolButton(this);
    btnDirectory->setObjectName("btnDirectory");
    btnDirectory->setText("...");
    btnDirectory->setToolTip(kDirectoryButtonHint);
    // The field keeps the focus, and with it the keys that the filter installed on the field
    // handles.
    btnDirectory->setFocusPolicy(Qt::NoFocus);
    connect(btnDirectory, &QToolButton::clicked, this, &TCellEditorWidget::ChooseDirectory);
    layout()->addWidget(edText);
    layout()->addWidget(btnDirectory);
}

void TCellEditorWidget::CreateList(const TCellEditor& editor) {
    cbList = new QComboBox(this);
    cbList->setObjectName("cbCell");
    // Styles that drop a list down as a menu show it whole instead.
    cbList->setMaxVisibleItems(kListLines);
    for (const std::string& item : editor.aItems) cbList->addItem(AsQString(item));
    // A stored text that is not in the list gives index -1, an empty choice, which OpenWhenEmpty
    // answers by dropping the list down.
    cbList->setCurrentIndex(cbList->findText(AsQString(editor.sText), Qt::MatchExactly));
    layout()->addWidget(cbList);
}

QWidget* TCellEditorWidget::Field() const {
    return cbList != nullptr ? static_cast<QWidget*>(cbList) : static_cast<QWidget*>(edText);
}

std::string TCellEditorWidget::Text() const {
    // With nothing chosen the text is empty, whatever the combo box shows.
    if (cbList != nullptr) return cbList->currentIndex() < 0 ? std::string() : cbList->currentText().toStdString();
    return edText->text().toStdString();
}

void TCellEditorWidget::OpenWhenEmpty() {
    // This runs from a zero timer, by which time the editor may already be hidden; then nothing
    // opens.
    if (!isVisible()) return;
    if (_iKind == TCellEditorKind::ceDirectory && edText->text().isEmpty()) ChooseDirectory();
    if (_iKind == TCellEditorKind::ceList && cbList->currentIndex() < 0) cbList->showPopup();
}

void TCellEditorWidget::ChooseDirectory() {
    const QString start = edText->text().isEmpty() ? QDir::homePath() : edText->text();
    // The dialog runs its own event loop, in which the editor may be closed and deleted; the
    // QPointer is then null and the field is left alone.
    QPointer<TCellEditorWidget> self(this);
    const QString chosen = QFileDialog::getExistingDirectory(this, kDirectoryDialogCaption, start);
    if (self == nullptr) return;
    if (!chosen.isEmpty()) edText->setText(chosen);
    // The focus returns to the field so that later keys reach the filter again.
    edText->setFocus(Qt::OtherFocusReason);
}

// ---- the delegate -----------------------------------------------------------------------

TCellEditorDelegate::TCellEditorDelegate(TConfigurationGrid grid, TOwner owner, TFieldColours& colours, QWidget* view)
    : QStyledItemDelegate(view), _iGrid(grid), _fOwner(std::move(owner)), _oColours(colours), _wView(view) {}

QWidget* TCellEditorDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                           const QModelIndex& index) const {
    // Without an owner no editor is made and the cell is not edited.
    TConfigurationFormOwner* owner = _fOwner();
    if (owner == nullptr) return nullptr;
    const TCellEditor editor = owner->CellEditorEntered(_iGrid, index.row(), index.column());
    auto* widget = new TCellEditorWidget(editor, index.row(), index.column(), parent);
    _oColours.Add(widget->Field());
    auto* self = const_cast<TCellEditorDelegate*>(this);
    // The filter sits on the field, which holds the focus, and not on the wrapper; EditorOf climbs
    // back to the wrapper.
    widget->Field()->installEventFilter(self);
    _wOpen = widget;
    // Once the view has placed and focused the editor.
    QTimer::singleShot(0, widget, &TCellEditorWidget::OpenWhenEmpty);
    return widget;
}

void TCellEditorDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    // The directory columns of the rules grid elide on the left, so that the end of a long path
    // stays visible.
    const bool directory = index.column() == kRuleDataDir || index.column() == kRuleBakDir;
    if (_iGrid == TConfigurationGrid::rxgDirs && directory) option->textElideMode = Qt::ElideLeft;
}

void TCellEditorDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                               const QModelIndex&) const {
    // A list wider than its cell (the narrow action column) reaches over the cells beside
    // it, leftwards where the grid ends.
    QRect area = option.rect;
    if (const auto* cell = dynamic_cast<const TCellEditorWidget*>(editor); cell != nullptr && cell->cbList != nullptr) {
        area.setWidth(std::max(area.width(), cell->cbList->sizeHint().width()));
    }
    // Example: a cell from x 300 of width 40 holding a list 120 wide spans 300..419. With the
    // view's right edge at 399, the overflow is 20 and the editor moves to 280..399.
    const int overflow = area.right() - editor->parentWidget()->rect().right();
    if (overflow > 0) area.translate(-overflow, 0);
    editor->setGeometry(area);
}

void TCellEditorDelegate::Commit() {
    // Ends the editing as Tab would, reporting ceLeave to the owner.
    if (_wOpen == nullptr || _wOpen->property("left").toBool()) return;
    Leave(_wOpen, TCellEditorExit::ceLeave);
}

void TCellEditorDelegate::Discard() {
    // Closes without telling the owner, so the edited text is dropped.
    if (_wOpen == nullptr || _wOpen->property("left").toBool()) return;
    _wOpen->setProperty("left", true);
    Close(_wOpen);
}

TCellEditorWidget* TCellEditorDelegate::EditorOf(QObject* watched) {
    for (QObject* object = watched; object != nullptr; object = object->parent()) {
        if (auto* editor = dynamic_cast<TCellEditorWidget*>(object)) return editor;
    }
    return nullptr;
}

bool TCellEditorDelegate::eventFilter(QObject* watched, QEvent* event) {
    TCellEditorWidget* editor = EditorOf(watched);
    if (editor == nullptr) return QStyledItemDelegate::eventFilter(watched, event);
    // An editor that was left only waits to be deleted.
    if (editor->property("left").toBool()) return false;
    switch (event->type()) {
        case QEvent::ShortcutOverride: {
            // Enter, Esc and Tab belong to the editor, not to the window's buttons or shortcuts.
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Tab ||
                key == Qt::Key_Backtab) {
                // Accepting the ShortcutOverride makes Qt deliver the key as a KeyPress to the
                // field, where HandleKey takes it.
                event->accept();
                return true;
            }
            return false;
        }
        case QEvent::KeyPress: return HandleKey(editor, static_cast<QKeyEvent*>(event));
        case QEvent::FocusOut:
            // The FocusOut still goes on to the field, so the field ends its own focus handling.
            if (FocusLeftEditor(editor)) Leave(editor, TCellEditorExit::ceLeave);
            return false;
        default: return false;
    }
}

bool TCellEditorDelegate::HandleKey(TCellEditorWidget* editor, QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: Leave(editor, TCellEditorExit::ceEnter); return true;
        case Qt::Key_Escape: Leave(editor, TCellEditorExit::ceEscape); return true;
        case Qt::Key_Tab:
        case Qt::Key_Backtab: Leave(editor, TCellEditorExit::ceLeave); return true;
        case Qt::Key_Space:
            // Only a directory field is emptied by Space; in other fields Space is typed as usual.
            if (editor->btnDirectory == nullptr) return false;
            editor->edText->clear();
            return true;
        case Qt::Key_F4:
            // As a list drops down on F4, a directory field opens its dialog.
            if (editor->btnDirectory == nullptr) return false;
            editor->ChooseDirectory();
            return true;
        default: return false;
    }
}

bool TCellEditorDelegate::FocusLeftEditor(TCellEditorWidget* editor) const {
    // A list dropping down, a dialog of the editor or another program taking the focus
    // do not end the editing: only another place in the same window does.
    const QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr || focus->window() != editor->window()) return false;
    // The focus on the editor itself or on one of its children, the field or the button, is not
    // leaving.
    return focus != editor && !editor->isAncestorOf(focus);
}

void TCellEditorDelegate::Leave(TCellEditorWidget* editor, TCellEditorExit exit) {
    // Marked first, so that focus events caused by closing, and any further keys, are ignored by
    // the filter.
    editor->setProperty("left", true);
    // Text and position are read before Close, since after closeEditor the view may delete the
    // editor.
    const std::string text = editor->Text();
    const int row = editor->Row();
    const int column = editor->Column();
    Close(editor);
    // The owner is looked up again, and nothing is reported when none is left.
    if (TConfigurationFormOwner* owner = _fOwner()) owner->CellEditorLeft(_iGrid, row, column, text, exit);
}

void TCellEditorDelegate::Close(TCellEditorWidget* editor) {
    const QWidget* focus = QApplication::focusWidget();
    // Keys that end the editing leave the person on the cell.
    if (focus != nullptr && (focus == editor || editor->isAncestorOf(focus))) _wView->setFocus(Qt::OtherFocusReason);
    // NoHint keeps the view from moving to another cell; the owner acts on the exit kind instead.
    emit closeEditor(editor, QAbstractItemDelegate::NoHint);
}
