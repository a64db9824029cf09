#pragma once
// One of the configuration window's two grids: it shows the cells the configuration
// screen writes, draws the current cell white on black (white on red while a check has
// marked it), shades every other row, and edits a cell in place when it is clicked, or
// on Enter, F2 or a typed key; the arrow keys move between cells.
#include <QTableWidget>
#include <string>
#include <vector>

#include "gui/CellEditors.h"

class TConfigurationGridView : public QTableWidget {
public:
    static inline const QColor kAlternateRowColour{233, 232, 233};

    struct TColumn {
        const char* sCaption;
        int iWidth;  // pixels, widened where the caption needs more
    };

    // rowNumbers: a first column numbering the rows from 1.
    TConfigurationGridView(TConfigurationGrid grid, int rows, const std::vector<TColumn>& columns, bool rowNumbers,
                           int rowHeight, TCellEditorDelegate::TOwner owner, TFieldColours& colours);

    void SetCellText(int row, int column, const std::string& text);
    void MarkCell(int row, int column);
    void Unmark();
    // Back to the first cell with no editor open, as a new showing starts.
    void Reset();
    // The width that shows every column whole, and the height of the header and rows.
    int FullWidth() const;
    int HeightOfRows(int rows) const;
    TCellEditorWidget* OpenEditor() const { return _oDelegate->OpenEditor(); }
    // Ends an open editor as the focus leaving it would.
    void CommitEditor() { _oDelegate->Commit(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void SetColumns(const std::vector<TColumn>& columns);
    void PaintCurrentCell(bool marked);

    TCellEditorDelegate* _oDelegate;
};
