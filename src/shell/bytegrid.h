#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <vector>

class QLineEdit;

namespace qrd {

struct ByteGridOptions {
    // Header above the cells: one label per column, or a single label spanning the whole row
    // (as "00   01    02   03" above a four-cell grid). Empty: no header row.
    QStringList columnLabels = {};
    // One label per row of 16 cells, left of the row. Empty: no label column.
    QStringList rowLabels = {};
    // When true, a cell refuses typing beyond two characters; otherwise the third character is
    // taken and the cell keeps its last two, as with any text longer than two.
    bool twoCharacterLimit = false;
};

// One byte per cell: N single-line cells, each empty or two upper-case hexadecimal digits,
// in rows of 16. Typing moves along the grid by itself (wrapping from the last cell to the
// first), the arrow keys and Enter move between cells, Esc empties a cell, and a cell left
// holding one digit is padded with a leading zero.
//
// Naming: the constructor's `name` becomes the grid's objectName and cell i is named
// `name + "_" + i` (for instance "EETextLIST_31"), so windows and tests find cells by name.
class ByteGrid : public QWidget {
    Q_OBJECT

  public:
    ByteGrid(const QString& name, int cells, ByteGridOptions options = {},
             QWidget* parent = nullptr);

    // `count` labels of two upper-case hexadecimal digits: first, first + step, ...
    // HexLabels(16) gives "00".."0F"; HexLabels(2, 16) gives "00", "10".
    static QStringList HexLabels(int count, int step = 1);

    int size() const { return static_cast<int>(cells_.size()); }
    QLineEdit* cell(int i) const { return cells_.at(static_cast<std::size_t>(i)); }

    // Empties every cell, or cells first to last, both included.
    void clear();
    void clear(int first, int last);

    // Two upper-case hexadecimal digits, leading zero below 0x10.
    void setByte(int i, std::uint8_t byte);
    // The cell text read as a hexadecimal number; nullopt for an empty or invalid cell.
    std::optional<std::uint8_t> byteAt(int i) const;

    QString text(int i) const;
    // Sets the text as code does: not filtered, but a text longer than two characters keeps
    // its last two. Neither this nor setByte moves the focus.
    void setText(int i, const QString& text);

    // Cells from..from+count-1 as bytes; throws DataError naming the first empty or invalid
    // cell, so handlers can read a grid under their data guard.
    QByteArray bytes(int from, int count) const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    int indexOf(const QObject* cell) const;
    int next(int i) const { return (i + 1) % size(); }
    int previous(int i) const { return (i + size() - 1) % size(); }
    void normalise(int i);
    void moveFocus(int from, int to);
    void onEdited(int i);
    bool keyPress(int i, QKeyEvent* event);
    bool keyRelease(int i, QKeyEvent* event);

    std::vector<QLineEdit*> cells_;
    // A cell that took the focus from a mouse press: that press would place the cursor and
    // drop the selection made on focus, so it is consumed.
    QLineEdit* focusedByMouse_ = nullptr;
};

}  // namespace qrd
