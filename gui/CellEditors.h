#pragma once
// The in-place editors of the configuration window's grids, and how their cells are
// drawn. The configuration screen says which editor a cell gets (TCellEditor) and
// receives what it holds when a person leaves it: Enter commits, Esc keeps the cell's
// text, the focus going elsewhere commits. Only the screen writes a cell.
#include <QPointer>
#include <QStyledItemDelegate>
#include <functional>
#include <string>

#include "shell/configuration/ConfigurationForm.h"

class QComboBox;
class QLineEdit;
class QToolButton;
class TFieldColours;

// One editor over one cell: a text field, a directory field with its button, or a list.
class TCellEditorWidget : public QWidget {
public:
    static constexpr const char* kDirectoryDialogCaption = "Select directory";

    TCellEditorWidget(const TCellEditor& editor, int row, int column, QWidget* parent);

    int Row() const { return _iRow; }
    int Column() const { return _iColumn; }
    // What the editor holds; a list: the selected item, empty for none.
    std::string Text() const;
    // The widget that takes the keys.
    QWidget* Field() const;
    // An empty directory asks for one at once, a list without a selection drops down.
    void OpenWhenEmpty();
    // The directory dialog, starting at the directory shown.
    void ChooseDirectory();

    QLineEdit* edText = nullptr;
    QComboBox* cbList = nullptr;
    QToolButton* btnDirectory = nullptr;

private:
    void CreateText(const TCellEditor& editor);
    void CreateDirectory(const TCellEditor& editor);
    void CreateList(const TCellEditor& editor);

    TCellEditorKind _iKind;
    int _iRow;
    int _iColumn;
};

class TCellEditorDelegate : public QStyledItemDelegate {
public:
    using TOwner = std::function<TConfigurationFormOwner*()>;

    TCellEditorDelegate(TConfigurationGrid grid, TOwner owner, TFieldColours& colours, QWidget* view);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The editor starts with the text the screen gave it, and only the screen writes cells.
    void setEditorData(QWidget*, const QModelIndex&) const override {}
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

    // Directories are cut at their start when too long, since their end tells them apart.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

    // The open editor, if any.
    TCellEditorWidget* OpenEditor() const { return _wOpen; }
    // Ends the open editor as the focus leaving it would.
    void Commit();
    // Closes the open editor without telling the screen: the window is going.
    void Discard();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool HandleKey(TCellEditorWidget* editor, QKeyEvent* event);
    bool FocusLeftEditor(TCellEditorWidget* editor) const;
    void Leave(TCellEditorWidget* editor, TCellEditorExit exit);
    void Close(TCellEditorWidget* editor);
    static TCellEditorWidget* EditorOf(QObject* watched);

    TConfigurationGrid _iGrid;
    TOwner _fOwner;
    TFieldColours& _oColours;
    QWidget* _wView;
    mutable QPointer<TCellEditorWidget> _wOpen;
};
