/*
 * Builds a table widget in which every cell holds an empty item and is edited through a
 * TCellEditorDelegate owned by the view, which passes Reset, OpenEditor and CommitEditor on to it.
 * Cell text arrives only through SetCellText. The palette is rebuilt on each change of mark, so
 * the current cell's highlight shows the marked state whether or not the grid has the focus.
 * FullWidth and HeightOfRows let the window size the grid before it is shown.
 */
#include "gui/ConfigurationGrid.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>

namespace {

// Added to a caption's text width so that a header caption is not clipped at the column's edges.
constexpr int kCaptionPadding = 16;
const QColor kQuietCurrentCell(205, 205, 205);

}  // namespace

TConfigurationGridView::TConfigurationGridView(TConfigurationGrid grid, int rows, const std::vector<TColumn>& columns,
                                               bool rowNumbers, int rowHeight, TCellEditorDelegate::TOwner owner,
                                               TFieldColours& colours)
    : QTableWidget(rows, static_cast<int>(columns.size())) {
    setObjectName(GridName(grid));
    // Parented to the view, the delegate is deleted with it. The grid value tells the delegate
    // which grid's cells it reports.
    _oDelegate = new TCellEditorDelegate(grid, std::move(owner), colours, this);
    setItemDelegate(_oDelegate);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    // A click opens the editor (below); keys move between cells, and Tab leaves the grid.
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    setTabKeyNavigation(false);
    setWordWrap(false);
    setAlternatingRowColors(true);
    SetColumns(columns);
    verticalHeader()->setVisible(rowNumbers);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(rowHeight);
    verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    // Every cell gets an item up front, so item() returns a cell for any row and column inside the
    // grid.
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columnCount(); ++column) setItem(row, column, new QTableWidgetItem);
    }
    connect(this, &QTableWidget::clicked, this, [this](const QModelIndex& index) { edit(index); });
    // Starts unmarked, with the first cell current.
    PaintCurrentCell(false);
    setCurrentCell(0, 0);
}

void TConfigurationGridView::SetColumns(const std::vector<TColumn>& columns) {
    QStringList captions;
    for (const TColumn& column : columns) captions << column.sCaption;
    setHorizontalHeaderLabels(captions);
    horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    horizontalHeader()->setHighlightSections(false);
    for (int column = 0; column < static_cast<int>(columns.size()); ++column) {
        // For example, a caption 80 px wide in a column asked for 60 px gets 96 px.
        const int needed = fontMetrics().horizontalAdvance(captions[column]) + kCaptionPadding;
        setColumnWidth(column, std::max(columns[column].iWidth, needed));
    }
}

// A row or column outside the grid is ignored.
void TConfigurationGridView::SetCellText(int row, int column, const std::string& text) {
    if (QTableWidgetItem* cell = item(row, column)) cell->setText(QString::fromStdString(text));
}

// The red highlight stays on whichever cell is current until Unmark, including after the current
// cell moves.
void TConfigurationGridView::MarkCell(int row, int column) {
    setCurrentCell(row, column);
    PaintCurrentCell(true);
}

void TConfigurationGridView::Unmark() { PaintCurrentCell(false); }

// Discard comes first so that an open editor is closed without its text reaching the screen.
void TConfigurationGridView::Reset() {
    _oDelegate->Discard();
    Unmark();
    setCurrentCell(0, 0);
    scrollToTop();
}

int TConfigurationGridView::FullWidth() const {
    // The frame counts on both sides. The scroll bar counts unless it is never shown, because
    // isVisible is still false before showing.
    int width = 2 * frameWidth();
    // Asked before the window shows, when nothing is visible yet: what is not hidden counts.
    if (verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff) width += verticalScrollBar()->sizeHint().width();
    if (!verticalHeader()->isHidden()) width += verticalHeader()->sizeHint().width();
    for (int column = 0; column < columnCount(); ++column) width += columnWidth(column);
    return width;
}

// For example, HeightOfRows(0) is the header plus both frames, which the host buttons use to start
// level with the first row.
int TConfigurationGridView::HeightOfRows(int rows) const {
    return 2 * frameWidth() + horizontalHeader()->sizeHint().height() + rows * verticalHeader()->defaultSectionSize();
}

void TConfigurationGridView::keyPressEvent(QKeyEvent* event) {
    // Enter edits the current cell instead of reaching the window's default button.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // While an editor is open, Enter goes to the base handling and so to the editor. Without a
    // current cell it falls through as well.
    if (enter && state() != QAbstractItemView::EditingState && currentIndex().isValid()) {
        edit(currentIndex());
        event->accept();
        return;
    }
    QTableWidget::keyPressEvent(event);
}

// Each call starts from the view's current palette and sets every colour the highlight uses, so
// marking and unmarking can repeat in any order.
void TConfigurationGridView::PaintCurrentCell(bool marked) {
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::white);
    colours.setColor(QPalette::AlternateBase, kAlternateRowColour);
    const QColor current = marked ? QColor(Qt::red) : QColor(Qt::black);
    colours.setColor(QPalette::Active, QPalette::Highlight, current);
    colours.setColor(QPalette::Active, QPalette::HighlightedText, Qt::white);
    // Without the focus the current cell is only hinted at, unless a check marked it.
    colours.setColor(QPalette::Inactive, QPalette::Highlight, marked ? current : kQuietCurrentCell);
    colours.setColor(QPalette::Inactive, QPalette::HighlightedText, marked ? QColor(Qt::white) : QColor(Qt::black));
    setPalette(colours);
}
