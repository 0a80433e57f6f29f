/*
 * Drives ByteGrid and the three line edit filters with simulated keys, mouse clicks and pastes,
 * then reads back the cell texts and the object name of the focused widget. The GridKeys tests run
 * once for each grid that Grids() returns, while the later tests build their own grids and fields.
 * Since the results hang on the keyboard focus, TestWindow shows the widget under test in a window
 * and waits until it is active before any key is sent. The indices used by the GridKeys tests must
 * fit the smallest grid, which has four cells.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <memory>

#include "bytegrid.h"
#include "hex.h"
#include "keyfilters.h"

using namespace qrd;

namespace {

// Gives a readable placeholder when nothing has the focus, so a failed comparison prints text
// instead of dereferencing a null widget.
std::string FocusName() {
    const QWidget* w = QApplication::focusWidget();
    return w ? w->objectName().toStdString() : std::string("(no focus)");
}

// One character per key; '\b' is Backspace and '<' the Left arrow.
void Type(QWidget* w, const char* keys) {
    // The keys all go to w, even if one of them moves the focus to another widget. A test that
    // types "0f" into the last cell therefore never touches the cell that gains the focus after
    // the 'f'.
    for (const char* k = keys; *k; ++k) {
        if (*k == '\b') {
            QTest::keyClick(w, Qt::Key_Backspace);
        } else if (*k == '<') {
            QTest::keyClick(w, Qt::Key_Left);
        } else {
            QTest::keyClick(w, *k);
        }
    }
}

// Goes through the application clipboard, replacing what it held, so the text enters the field by
// the same Ctrl+V path a user takes.
void Paste(QLineEdit* field, const QString& text) {
    QApplication::clipboard()->setText(text);
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
}

// A visible, active window holding `content` above a plain line edit that can take the focus.
class TestWindow {
  public:
    // Takes ownership of content by reparenting it, so content must be created with new and must
    // not be deleted by the caller. Pointers to it are invalid once the TestWindow is gone.
    explicit TestWindow(QWidget* content) : window_(std::make_unique<QWidget>()) {
        auto* layout = new QVBoxLayout(window_.get());
        content->setParent(window_.get());
        layout->addWidget(content);
        elsewhere = new QLineEdit(window_.get());
        elsewhere->setObjectName("elsewhere");
        layout->addWidget(elsewhere);
        window_->show();
        window_->activateWindow();
        // Kept as a flag because the fatal gtest assertions cannot be used in a constructor; the
        // tests assert it themselves before they rely on the focus.
        active = QTest::qWaitForWindowActive(window_.get());
    }

    QLineEdit* elsewhere = nullptr;
    bool active = false;

  private:
    std::unique_ptr<QWidget> window_;
};

struct GridCase {
    const char* name;
    int cells;
    ByteGridOptions options;
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a failing parameter
// rather than a dump of its bytes.
void PrintTo(const GridCase& c, std::ostream* os) {
    *os << c.name;
}

// The names serve twice, as the prefix of the cells' object names and as the suffix of the
// generated test names, so they must be unique and contain only characters GoogleTest accepts
// there. The sizes cover grids of less than one row, exactly one row and several rows of 16, with
// and without labels.
std::vector<GridCase> Grids() {
    return {
        {"ICText",
         128,
         {.columnLabels = ByteGrid::HexLabels(16),
          .rowLabels = ByteGrid::HexLabels(8),
          .twoCharacterLimit = true}},
        {"SRFTextLIST", 16, {.columnLabels = ByteGrid::HexLabels(16), .rowLabels = {"00"}}},
        {"SRFPASSWORDLIST", 6, {}},
        {"ULTextLIST", 4, {.columnLabels = {"00   01    02   03"}}},
        {"EETextLIST",
         32,
         {.columnLabels = ByteGrid::HexLabels(16), .rowLabels = ByteGrid::HexLabels(2, 16)}},
    };
}

class GridKeys : public ::testing::TestWithParam<GridCase> {
  protected:
    // The window owns the grid, so the raw pointer is valid as long as window is. If the window
    // does not become active, the assertion fails in SetUp and GoogleTest skips the test body.
    void SetUp() override {
        const auto& c = GetParam();
        grid = new ByteGrid(c.name, c.cells, c.options);
        window = std::make_unique<TestWindow>(grid);
        ASSERT_TRUE(window->active);
        last = c.cells - 1;
    }

    std::string Name(int i) const { return grid->cell(i)->objectName().toStdString(); }
    std::string Text(int i) const { return grid->text(i).toStdString(); }
    // Confirms that the focus really arrived, because a later check of where it moved to means
    // nothing if it began elsewhere.
    void Focus(int i) {
        grid->cell(i)->setFocus();
        ASSERT_EQ(FocusName(), Name(i));
    }

    ByteGrid* grid = nullptr;
    std::unique_ptr<TestWindow> window;
    int last = 0;
};

TEST_P(GridKeys, CellsStandSixteenToARowUnderTheirLabelsAndCarryIndexedNames) {
    const auto& c = GetParam();
    EXPECT_EQ(grid->size(), c.cells);
    auto* layout = qobject_cast<QGridLayout*>(grid->layout());
    ASSERT_NE(layout, nullptr);
    // Asks the layout where cell i stands, as a pair of row and column; the spans are required by
    // the call but not compared.
    auto position = [&](int i) {
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        layout->getItemPosition(layout->indexOf(grid->cell(i)), &row, &column, &rowSpan,
                                &columnSpan);
        return std::pair{row, column};
    };
    // Positions are measured from cell 0, so rows or columns taken up by labels drop out. Cell 17
    // of a larger grid must stand one row down (17 / 16) and one column to the right (17 % 16).
    const auto [row0, column0] = position(0);
    for (int i = 0; i < c.cells; ++i) {
        const auto [row, column] = position(i);
        EXPECT_EQ(row - row0, i / 16) << i;
        EXPECT_EQ(column - column0, i % 16) << i;
        EXPECT_EQ(grid->findChild<QLineEdit*>(QString("%1_%2").arg(c.name).arg(i)), grid->cell(i));
    }
    QStringList shown;
    for (const auto* label : grid->findChildren<QLabel*>()) shown.append(label->text());
    // Compares the order as well as the texts: column labels first, then row labels. For the grid
    // without options both lists are empty, so it may hold no label at all.
    EXPECT_EQ(shown, c.options.columnLabels + c.options.rowLabels);
}

TEST_P(GridKeys, TwoTypedDigitsFillTheCellAndMoveToTheNextWrappingAtTheEnd) {
    Focus(0);
    QTest::keyClick(grid->cell(0), 'a');
    EXPECT_EQ(Text(0), "A");
    EXPECT_EQ(FocusName(), Name(0));
    QTest::keyClick(grid->cell(0), '5');
    EXPECT_EQ(Text(0), "A5");
    EXPECT_EQ(FocusName(), Name(1));

    // From the last cell there is no next index, so the focus goes round to cell 0.
    Focus(last);
    Type(grid->cell(last), "0f");
    EXPECT_EQ(Text(last), "0F");
    EXPECT_EQ(FocusName(), Name(0));
}

TEST_P(GridKeys, EnterActsWhenReleasedPaddingTheCellAndMovingOn) {
    Focus(0);
    QTest::keyClick(grid->cell(0), '7');
    // Press and release are sent apart to show that the press alone changes nothing; "7" becomes
    // "07" and the focus moves on at the release.
    QTest::keyPress(grid->cell(0), Qt::Key_Return);
    EXPECT_EQ(Text(0), "7");
    EXPECT_EQ(FocusName(), Name(0));
    QTest::keyRelease(grid->cell(0), Qt::Key_Return);
    EXPECT_EQ(Text(0), "07");
    EXPECT_EQ(FocusName(), Name(1));

    QTest::keyClick(grid->cell(1), '3');
    // The Enter key of the numeric pad has its own key code in Qt and must act like Return.
    QTest::keyClick(grid->cell(1), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(Text(1), "03");
    EXPECT_EQ(FocusName(), Name(2));

    // An empty cell is not padded to "00": Enter leaves it empty and still moves on.
    Focus(last);
    QTest::keyClick(grid->cell(last), Qt::Key_Return);
    EXPECT_EQ(Text(last), "");
    EXPECT_EQ(FocusName(), Name(0));
}

TEST_P(GridKeys, EscEmptiesTheCellWhenReleased) {
    grid->setText(2, "3C");
    Focus(2);
    QTest::keyPress(grid->cell(2), Qt::Key_Escape);
    EXPECT_EQ(Text(2), "3C");
    QTest::keyRelease(grid->cell(2), Qt::Key_Escape);
    EXPECT_EQ(Text(2), "");
    EXPECT_EQ(FocusName(), Name(2));
}

TEST_P(GridKeys, ArrowsPadTheCellAndMoveWrappingAtBothEnds) {
    Focus(last);
    QTest::keyClick(grid->cell(last), '5');
    QTest::keyClick(grid->cell(last), Qt::Key_Right);
    EXPECT_EQ(Text(last), "05");
    EXPECT_EQ(FocusName(), Name(0));

    // Cell 0 was never filled, so leaving it to the left must keep it empty while the focus wraps
    // round to the last cell.
    QTest::keyClick(grid->cell(0), Qt::Key_Left);
    EXPECT_EQ(Text(0), "");
    EXPECT_EQ(FocusName(), Name(last));
    QTest::keyClick(grid->cell(last), Qt::Key_Left);
    EXPECT_EQ(FocusName(), Name(last - 1));
    QTest::keyClick(grid->cell(last - 1), Qt::Key_Right);
    EXPECT_EQ(FocusName(), Name(last));
}

// Arriving by arrow key or by mouse click must let the first typed digit replace the old content:
// '9' typed into a cell holding "12" gives "9", not a third character.
TEST_P(GridKeys, ACellThatTakesTheFocusIsReplacedByTyping) {
    grid->setText(1, "12");
    Focus(0);
    QTest::keyClick(grid->cell(0), Qt::Key_Right);
    QTest::keyClick(grid->cell(1), '9');
    EXPECT_EQ(Text(1), "9");
    EXPECT_EQ(FocusName(), Name(1));

    grid->setText(3, "34");
    QTest::mouseClick(grid->cell(3), Qt::LeftButton);
    ASSERT_EQ(FocusName(), Name(3));
    Type(grid->cell(3), "ab");
    EXPECT_EQ(Text(3), "AB");
    // The modulo covers the grid of four cells, where cell 3 is the last and the focus returns to
    // cell 0; in the larger grids it moves to cell 4.
    EXPECT_EQ(FocusName(), Name(4 % grid->size()));
}

TEST_P(GridKeys, AClickElsewherePadsOneDigitAndLeavesAnEmptyCellEmpty) {
    Focus(0);
    QTest::keyClick(grid->cell(0), 'c');
    QTest::mouseClick(window->elsewhere, Qt::LeftButton);
    EXPECT_EQ(FocusName(), "elsewhere");
    EXPECT_EQ(Text(0), "0C");

    QTest::mouseClick(grid->cell(1), Qt::LeftButton);
    ASSERT_EQ(FocusName(), Name(1));
    QTest::mouseClick(window->elsewhere, Qt::LeftButton);
    EXPECT_EQ(Text(1), "");
}

// Tries a full cell and one with a single digit, since the refused characters and Backspace must
// spare both. The lone "7" must not be padded either, as the focus stays.
TEST_P(GridKeys, RefusedKeysChangeNeitherTextNorFocus) {
    grid->setText(0, "5C");
    grid->setText(1, "7");
    for (int i : {0, 1}) {
        const std::string before = Text(i);
        Focus(i);
        Type(grid->cell(i), "Gg -.z\b");
        EXPECT_EQ(Text(i), before);
        EXPECT_EQ(FocusName(), Name(i));
    }
}

TEST_P(GridKeys, PastedTextIsFilteredLikeTypedText) {
    grid->setText(0, "12");
    Focus(0);
    Paste(grid->cell(0), "zz");
    EXPECT_EQ(Text(0), "12");
    // QLineEdit drops the selection when it undoes a refused paste.
    grid->cell(0)->selectAll();
    Paste(grid->cell(0), "a5");
    EXPECT_EQ(Text(0), "A5");
    EXPECT_EQ(FocusName(), Name(1));
}

// The generator appends the grid's name to each test in place of a running number, so a failure
// shows which grid it belongs to.
INSTANTIATE_TEST_SUITE_P(FiveGrids, GridKeys, ::testing::ValuesIn(Grids()),
                         [](const auto& info) { return std::string(info.param.name); });

// The limited grid keeps "AB" and the focus when 'c' is typed. The other one takes it, keeps the
// last two characters, "BC", and moves on because the cell is full.
TEST(ByteGridLimit, OnlyALimitedGridRefusesAThirdCharacter) {
    struct Case {
        bool limited;
        const char* text;
        int focus;
    } cases[] = {{true, "AB", 0}, {false, "BC", 1}};
    for (const auto& c : cases) {
        auto* grid = new ByteGrid("grid", 16, {.twoCharacterLimit = c.limited});
        TestWindow window(grid);
        ASSERT_TRUE(window.active);
        grid->setText(0, "AB");
        grid->cell(0)->setFocus();
        // End drops any selection and puts the cursor behind "AB"; otherwise the 'c' could replace
        // the selected text and never be a third character.
        QTest::keyClick(grid->cell(0), Qt::Key_End);
        QTest::keyClick(grid->cell(0), 'c');
        EXPECT_EQ(grid->text(0), c.text) << c.limited;
        EXPECT_EQ(FocusName(), "grid_" + std::to_string(c.focus)) << c.limited;
    }
}

TEST(ByteGridOperations, BytesGoInAndOutAsTwoUpperCaseDigits) {
    auto* grid = new ByteGrid("EETextLIST", 32);
    TestWindow window(grid);
    ASSERT_TRUE(window.active);
    // Parks the focus outside the grid, so that the check further down can show that filling cells
    // from code does not pull it in.
    window.elsewhere->setFocus();

    grid->setByte(0, 0x0A);
    grid->setByte(1, 0xFF);
    grid->setText(3, "a5");
    // Text set from code that is too long keeps its last two characters, "23".
    grid->setText(4, "123");
    grid->setText(5, "G1");
    EXPECT_EQ(grid->text(0), "0A");
    EXPECT_EQ(grid->text(1), "FF");
    EXPECT_EQ(grid->text(4), "23");
    EXPECT_EQ(FocusName(), "elsewhere");

    EXPECT_EQ(grid->byteAt(0), 0x0A);
    EXPECT_EQ(grid->byteAt(3), 0xA5);
    EXPECT_EQ(grid->byteAt(2), std::nullopt);
    EXPECT_EQ(grid->byteAt(5), std::nullopt);
    EXPECT_EQ(grid->bytes(0, 2), QByteArray::fromHex("0AFF"));
    EXPECT_EQ(grid->bytes(3, 2), QByteArray::fromHex("A523"));
    // A range fails as a whole if one of its cells yields no byte. Here cell 2 is empty, next cell
    // 5 was given "G1", which is not hex, and last cells 30 and 31 are empty.
    EXPECT_THROW(grid->bytes(0, 3), DataError);
    EXPECT_THROW(grid->bytes(5, 1), DataError);
    EXPECT_THROW(grid->bytes(30, 2), DataError);

    // The second argument is the index of the last cell to clear, not a count: cells 0 and 1 are
    // emptied.
    grid->clear(0, 1);
    EXPECT_EQ(grid->text(0), "");
    EXPECT_EQ(grid->text(1), "");
    EXPECT_EQ(grid->text(3), "A5");
    grid->clear();
    for (int i = 0; i < grid->size(); ++i) EXPECT_EQ(grid->text(i), "") << i;
}

// One trial of a filter: install is applied to a fresh field, initial is set from code, and keys
// is typed one by one or, in the paste test, pasted as a whole.
struct FilterCase {
    const char* filter;
    std::function<void(QLineEdit*)> install;
    const char* initial;
    const char* keys;  // '\b' Backspace, '<' Left arrow
    const char* expected;
};

const std::function<void(QLineEdit*)> kHex = [](QLineEdit* f) { InstallHexFilter(f); };
const std::function<void(QLineEdit*)> kDecimal = [](QLineEdit* f) { InstallDecimalFilter(f, 10); };
const std::function<void(QLineEdit*)> kUpperHex = [](QLineEdit* f) {
    InstallUpperHexBackspaceFilter(f, 3);
};

// The hex filter raises 'a' to 'A' and refuses Backspace, whereas the upper hex filter refuses
// lower case and lets Backspace delete. The Left arrow rows show insertion at the cursor: "1",
// Left, 'e' gives "E1". The limits are 2, 10 and 3 characters, the last two being passed at
// installation.
TEST(KeyFilters, EachFieldTakesOnlyItsCharacters) {
    const FilterCase cases[] = {
        {"hex", kHex, "", "a5", "A5"},
        {"hex", kHex, "", "F", "F"},
        {"hex", kHex, "", "G -g.", ""},
        {"hex", kHex, "A", "\b", "A"},
        {"hex", kHex, "", "123", "12"},
        {"hex", kHex, "1", "<e", "E1"},
        {"decimal", kDecimal, "", "0123456789", "0123456789"},
        {"decimal", kDecimal, "", "aA -+.", ""},
        {"decimal", kDecimal, "12", "\b", "12"},
        {"decimal", kDecimal, "", "12345678901", "1234567890"},
        {"decimal", kDecimal, "12", "<<3", "312"},
        {"upper hex", kUpperHex, "", "AF9", "AF9"},
        {"upper hex", kUpperHex, "", "af G-", ""},
        {"upper hex", kUpperHex, "AB", "\b", "A"},
        {"upper hex", kUpperHex, "", "ABCD", "ABC"},
    };
    for (const auto& c : cases) {
        auto* field = new QLineEdit;
        c.install(field);
        TestWindow window(field);
        ASSERT_TRUE(window.active);
        field->setFocus();
        field->setText(c.initial);
        Type(field, c.keys);
        EXPECT_EQ(field->text().toStdString(), c.expected)
            << c.filter << " field \"" << c.initial << "\" typed \"" << c.keys << "\"";
    }
}

// One unfit character refuses the whole paste: "1g" leaves the field empty instead of yielding
// "1".
TEST(KeyFilters, PastedTextMeetsTheSameRules) {
    const FilterCase cases[] = {
        {"hex", kHex, "", "1g", ""},
        {"hex", kHex, "", "a5", "A5"},
        {"decimal", kDecimal, "", "12a", ""},
        {"decimal", kDecimal, "", "42", "42"},
        {"upper hex", kUpperHex, "", "ab", ""},
        {"upper hex", kUpperHex, "", "AB", "AB"},
    };
    for (const auto& c : cases) {
        auto* field = new QLineEdit;
        c.install(field);
        TestWindow window(field);
        ASSERT_TRUE(window.active);
        field->setFocus();
        Paste(field, c.keys);
        EXPECT_EQ(field->text().toStdString(), c.expected)
            << c.filter << " field pasted \"" << c.keys << "\"";
    }
}

}  // namespace
