/*
 * Lays out line edits in rows of 16, each cell meant for one byte in hexadecimal, and turns them
 * to bytes and back. The grid filters its cells' events: eventFilter finds the cell's index and
 * passes keys to keyPress or keyRelease. Typed text arrives separately through textEdited, and
 * onEdited moves on once a cell is full. A lone digit is padded when its cell is left, so bytes()
 * normally meets two digits or an empty cell.
 */
#include "bytegrid.h"

#include <QFocusEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>

#include "hex.h"
#include "keyfilters.h"

namespace qrd {

namespace {
constexpr int kColumns = 16;

QLabel* NewLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    return label;
}
}  // namespace

ByteGrid::ByteGrid(const QString& name, int cells, ByteGridOptions options, QWidget* parent)
    : QWidget(parent) {
    setObjectName(name);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    const int columns = std::min(cells, kColumns);
    const int top = options.columnLabels.isEmpty() ? 0 : 1;
    const int left = options.rowLabels.isEmpty() ? 0 : 1;
    // A single label over several columns is a caption for the whole grid and spans them all.
    if (options.columnLabels.size() == 1 && columns > 1) {
        layout->addWidget(NewLabel(options.columnLabels.front(), this), 0, left, 1, columns);
    } else {
        for (int c = 0; c < std::min(columns, static_cast<int>(options.columnLabels.size())); ++c)
            layout->addWidget(NewLabel(options.columnLabels.at(c), this), 0, left + c);
    }
    // Rounds up, so 20 cells give (20 + 15) / 16 = 2 rows, the second partly filled.
    const int rows = (cells + kColumns - 1) / kColumns;
    for (int r = 0; r < std::min(rows, static_cast<int>(options.rowLabels.size())); ++r)
        layout->addWidget(NewLabel(options.rowLabels.at(r), this), top + r, 0);

    cells_.reserve(static_cast<std::size_t>(cells));
    for (int i = 0; i < cells; ++i) {
        auto* cell = new QLineEdit(this);
        cell->setObjectName(name + QLatin1Char('_') + QString::number(i));
        cell->setAlignment(Qt::AlignCenter);
        if (options.twoCharacterLimit) cell->setMaxLength(2);
        cell->setValidator(NewFilterValidator(KeyFilterKind::Hex, cell));
        cell->setFixedWidth(cell->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 8);
        cell->installEventFilter(this);
        // textEdited fires for the user's edits but not for setText(), so filling cells from code
        // moves no focus and onEdited can rewrite its own cell without being called again.
        connect(cell, &QLineEdit::textEdited, this, [this, i] { onEdited(i); });
        layout->addWidget(cell, top + i / kColumns, left + i % kColumns);
        cells_.push_back(cell);
    }
}

// Labels are multiples of step: a count of 3 with step 16 gives 00, 10 and 20. Values past 255
// wrap round to one byte.
QStringList ByteGrid::HexLabels(int count, int step) {
    QStringList labels;
    for (int k = 0; k < count; ++k) labels.append(ByteToHex(static_cast<std::uint8_t>(k * step)));
    return labels;
}

void ByteGrid::clear() {
    clear(0, size() - 1);
}

void ByteGrid::clear(int first, int last) {
    for (int i = first; i <= last; ++i) cell(i)->clear();
}

void ByteGrid::setByte(int i, std::uint8_t byte) {
    cell(i)->setText(ByteToHex(byte));
}

std::optional<std::uint8_t> ByteGrid::byteAt(int i) const {
    return ParseHexByte(text(i));
}

QString ByteGrid::text(int i) const {
    return cell(i)->text();
}

// Keeps the last two characters, as onEdited does: "1234" is stored as "34".
void ByteGrid::setText(int i, const QString& text) {
    cell(i)->setText(text.size() > 2 ? text.right(2) : text);
}

// All or nothing: a range outside the grid or one cell without a byte throws, so the caller gets
// no partial data. A count of 0 within the grid gives an empty array.
QByteArray ByteGrid::bytes(int from, int count) const {
    if (from < 0 || count < 0 || from + count > size())
        throw DataError(QStringLiteral("%1 has no cells %2 to %3")
                            .arg(objectName())
                            .arg(from)
                            .arg(from + count - 1));
    QByteArray out;
    out.reserve(count);
    for (int i = from; i < from + count; ++i) {
        const auto b = byteAt(i);
        if (!b) {
            throw DataError(QStringLiteral("%1 cell %2 holds no byte: \"%3\"")
                                .arg(objectName())
                                .arg(i)
                                .arg(text(i)));
        }
        out.append(static_cast<char>(*b));
    }
    return out;
}

int ByteGrid::indexOf(const QObject* cell) const {
    const auto it = std::find(cells_.begin(), cells_.end(), cell);
    return it == cells_.end() ? -1 : static_cast<int>(it - cells_.begin());
}

// "7" becomes "07"; an empty cell stays empty.
void ByteGrid::normalise(int i) {
    const QString t = text(i);
    if (t.size() == 1) cell(i)->setText(QLatin1Char('0') + t);
}

void ByteGrid::moveFocus(int from, int to) {
    // Padding here does not wait for FocusOut, which does not come if the target is the same cell.
    normalise(from);
    cell(to)->setFocus(Qt::OtherFocusReason);
}

// "A" waits for more and "AB" moves on. "ABC", possible only without the two-character limit,
// becomes "BC" first.
void ByteGrid::onEdited(int i) {
    const QString t = text(i);
    if (t.size() < 2) return;
    if (t.size() > 2) cell(i)->setText(t.right(2));
    moveFocus(i, next(i));
}

// Returning true eats the key, so the arrows change cells and do not move the cursor inside one.
bool ByteGrid::keyPress(int i, QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Right:
            moveFocus(i, next(i));
            return true;
        case Qt::Key_Left:
            moveFocus(i, previous(i));
            return true;
        // Acted on when released; eating the press also keeps a dialog from taking Enter for
        // its default button or Esc for closing.
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
        case Qt::Key_Backspace:
            return true;
        default:
            return FilterKeyPress(*cell(i), *event, KeyFilterKind::Hex);
    }
}

bool ByteGrid::keyRelease(int i, QKeyEvent* event) {
    // Auto-repeat adds a release to every repeated press; only the final release counts, so
    // holding Enter moves one cell.
    if (event->isAutoRepeat()) return false;
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            moveFocus(i, next(i));
            return true;
        case Qt::Key_Escape:
            cell(i)->clear();
            return true;
        default:
            return false;
    }
}

bool ByteGrid::eventFilter(QObject* watched, QEvent* event) {
    const int i = indexOf(watched);
    if (i < 0) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::KeyPress:
            return keyPress(i, static_cast<QKeyEvent*>(event));
        case QEvent::KeyRelease:
            return keyRelease(i, static_cast<QKeyEvent*>(event));
        case QEvent::FocusIn:
            // Selects the old text so that the next digit typed replaces it.
            cell(i)->selectAll();
            focusedByMouse_ = static_cast<QFocusEvent*>(event)->reason() == Qt::MouseFocusReason
                                  ? cell(i)
                                  : nullptr;
            return false;
        case QEvent::FocusOut:
            focusedByMouse_ = nullptr;
            normalise(i);
            return false;
        case QEvent::MouseButtonPress:
            // A click on an unfocused cell brings FocusIn first and then this press, which would
            // drop the selection just made. Only that one press is eaten; the next click places
            // the cursor as usual.
            if (focusedByMouse_ != cell(i)) return false;
            focusedByMouse_ = nullptr;
            return true;
        default:
            return false;
    }
}

}  // namespace qrd
