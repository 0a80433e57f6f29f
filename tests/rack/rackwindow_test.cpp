/*
 * Drives the rack window with mouse and keyboard events while a shell script plays the
 * command-line tool, and checks what the window shows, stores and asks. The fixture writes the
 * script into a temporary folder and puts the sequence and report paths into the settings. A test
 * types in its ports, presses start and waits with Becomes() or qWaitFor(), because the children's
 * reports come in through the event loop. The port's name alone decides how a child behaves.
 * Settings outlive a window, so the fixture clears the rack's keys before and after each test.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include "historywindow.h"
#include "rackjob.h"
#include "rackwindow.h"
#include "recordingprompter.h"
#include "toolwindow.h"

namespace qrd::rack {

// Lets GoogleTest print a port in a failure message. It is found by argument-dependent lookup, so
// it has to stay in RackPort's own namespace, outside the unnamed one.
void PrintTo(const RackPort& port, std::ostream* out) {
    *out << port.port.toStdString() << "|" << port.speed << "|" << port.address;
}

namespace {

using test::RecordingPrompter;

// Chosen over the template below for a QString, which GoogleTest would not print as readable text.
std::string Printed(const QString& s) {
    return s.toStdString();
}
template <typename T>
std::string Printed(const T& value) {
    return ::testing::PrintToString(value);
}

// Waits, the event loop turning, until `value()` is `expected`; a failure of the test (with
// the last value) when it is not by then.
template <typename F, typename T>
::testing::AssertionResult Becomes(F value, const T& expected, int ms = 5000) {
    // `value` is called again and again while the loop turns, so it must be cheap and free of side
    // effects.
    if (QTest::qWaitFor([&] { return value() == expected; }, ms))
        return ::testing::AssertionSuccess();
    // Calls `value()` once more, so the message shows the value at this moment, a little after the
    // last comparison.
    return ::testing::AssertionFailure()
           << "after " << ms << " ms: " << Printed(value()) << ", not " << Printed(expected);
}

// Stands in for qrdtool: the port it is given picks what it does.
const char kFakeTool[] = R"(#!/bin/sh
port=
while [ $# -gt 0 ]; do [ "$1" = --port ] && port=$2; shift; done
echo "{\"v\":1,\"event\":\"started\",\"sequence\":\"s\",\"port\":\"$port\",\"serial\":\"SN-$port\",\"steps\":1,\"time\":\"\"}"
case $port in
  pass) echo '{"v":1,"event":"cycle","cycles":1,"target":2,"ms":800}'
        echo '{"v":1,"event":"cycle","cycles":2,"target":2,"ms":900}'
        echo '{"v":1,"event":"step","step":1,"steps":1,"run":1,"line":1,"action":"a","verdict":"passed","ms":5}'
        echo '{"v":1,"event":"ended","verdict":"passed","serial":"SN-pass","passed":1,"failed":0,"notRun":0,"stopped":false,"ms":10,"junit":"","csv":""}' ;;
  fail) echo '{"v":1,"event":"step","step":1,"steps":1,"run":1,"line":1,"action":"press B","verdict":"failed","ms":5,"difference":"negative \"10\""}'
        echo '{"v":1,"event":"ended","verdict":"failed","serial":"SN-fail","passed":0,"failed":1,"notRun":0,"stopped":false,"ms":10,"junit":"","csv":""}'; exit 1 ;;
  crash) echo 'segfault here' >&2; kill -9 $$ ;;
  chatty) i=0; while [ $i -lt 3000 ]; do echo '{"v":1,"event":"cycle","cycles":1,"target":9,"ms":1}'; i=$((i+1)); done
        echo '{"v":1,"event":"ended","verdict":"passed","serial":"x","passed":1,"failed":0,"notRun":0,"stopped":false,"ms":10,"junit":"","csv":""}' ;;
  slow*) trap 'echo "{\"v\":1,\"event\":\"ended\",\"verdict\":\"failed\",\"serial\":\"x\",\"passed\":0,\"failed\":0,\"notRun\":1,\"stopped\":true,\"ms\":10,\"junit\":\"\",\"csv\":\"\"}"; exit 1' TERM
        while true; do echo '{"v":1,"event":"cycle","cycles":1,"target":9,"ms":1}'; sleep 0.2; done ;;
esac
)";

class RackWindowTest : public ::testing::Test {
  protected:
    RackWindowTest() {
        // Clears what an earlier run may have left, for instance one that ended before its
        // destructor ran.
        QSettings().remove(QStringLiteral("rack"));
        tool = dir.filePath(QStringLiteral("qrdtool"));
        QFile file(tool);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The script picks `--port` out of its arguments and skips the others. Its `slow*` branch
        // answers SIGTERM with an `ended` line marked as stopped; the shell runs that trap when
        // the current 0.2 s sleep is over, so a stop can take about that long.
        file.write(kFakeTool);
        file.close();
        // Without the execute permission the window could not start the script as a program.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        sequence = dir.filePath(QStringLiteral("job.seq"));
        // Left empty: the script does not read the sequence, the path just has to name an existing
        // file.
        QFile seq(sequence);
        EXPECT_TRUE(seq.open(QIODevice::WriteOnly));
        QSettings().setValue(QStringLiteral("rack/sequence"), sequence);
        QSettings().setValue(QStringLiteral("rack/reportDir"), dir.filePath(QStringLiteral("r")));
    }
    ~RackWindowTest() override { QSettings().remove(QStringLiteral("rack")); }

    std::unique_ptr<RackWindow> makeWindow(std::function<std::vector<RackPort>()> scan = {}) {
        // The viewer stores the path it is given in `viewed` and opens nothing. It captures the
        // fixture, so a window must not outlive it; the tests keep theirs in a local variable,
        // which goes first.
        auto window = std::make_unique<RackWindow>(
            RackWindowSetup{.prompter = prompter,
                            .program = tool,
                            .historyTarget = dir.filePath(QStringLiteral("history.sqlite")),
                            .childOptions = {},
                            .viewer =
                                [this](const QString& path) {
                                    viewed << path;
                                    return std::optional<QString>();
                                },
                            .check = {},
                            .scan = std::move(scan)});
        window->show();
        window->activateWindow();
        // addPorts() finds the editor through the focus widget, and there is one only while a
        // window of the program is active.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return window;
    }
    template <typename T>
    T* find(QWidget& root, const char* name) {
        T* w = root.findChild<T*>(QString::fromLatin1(name));
        // EXPECT rather than ASSERT, since ASSERT can be used only in a function that returns
        // void.
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    void click(QWidget& root, const char* name) {
        // A mouse event goes the way of a user's click, through the widget's own event handling,
        // where a direct call of the slot would skip it.
        QTest::mouseClick(find<QPushButton>(root, name), Qt::LeftButton);
    }
    // Ports as a technician lists them: "添加", then the name typed over the proposed one.
    void addPorts(RackWindow& window, const QStringList& names) {
        auto* table = find<QTableWidget>(window, "RackPortTable");
        for (const QString& name : names) {
            click(window, "RackAddPortBtn");
            // The editor the new row opened, where the typing goes (the last row's, closed by
            // its Return, lingers until the event loop deletes it).
            const auto opened = [] {
                auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
                return editor && editor->isVisible() ? editor : nullptr;
            };
            ASSERT_TRUE(QTest::qWaitFor([&] { return opened() != nullptr; }));
            QLineEdit* editor = opened();
            // An item view parents its editors to its viewport, and the viewport to itself; two
            // steps up therefore prove that the typing goes into the port table.
            ASSERT_EQ(editor->parentWidget()->parentWidget(), table);
            // Selects the proposed name so that the first key typed replaces it.
            QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(editor, name);
            QTest::keyClick(editor, Qt::Key_Return);
            // The view takes the text from the event loop, as it closes the editor.
            ASSERT_TRUE(QTest::qWaitFor([&] { return opened() == nullptr; }));
        }
    }
    // The label has to exist in the tile: its text is read without a check.
    static QString Label(QWidget& tile, const char* name) {
        return tile.findChild<QLabel*>(QString::fromLatin1(name))->text();
    }

    // Removed with its contents when the fixture goes, which takes the script, sequence, history
    // store and reports along.
    QTemporaryDir dir;
    QString tool;
    QString sequence;
    RecordingPrompter prompter;
    QStringList viewed;
};

TEST_F(RackWindowTest, PortsListedByHandOrFoundByAScanAreKeptInTheSettings) {
    {
        // This window is gone at the end of the block, so the next one can know the two ports only
        // from the settings.
        auto window = makeWindow();
        addPorts(*window, {QStringLiteral("/dev/ttyUSB0"), QStringLiteral("COM3")});
    }
    // The scan offers two other ports, one of them at a speed of its own, so a kept speed can be
    // told from the 9600 that ports added by hand get.
    auto window = makeWindow([] {
        return std::vector<RackPort>{{QStringLiteral("COM2"), 19200, 0},
                                     {QStringLiteral("COM5"), 9600, 0}};
    });
    EXPECT_EQ(window->ports(), (std::vector<RackPort>{{QStringLiteral("/dev/ttyUSB0"), 9600, 0},
                                                      {QStringLiteral("COM3"), 9600, 0}}));
    click(*window, "RackScanBtn");
    // Waited for instead of checked at once, as the scan's result may come after the click has
    // returned.
    ASSERT_TRUE(Becomes([&] { return window->ports().front(); },
                        (RackPort{QStringLiteral("COM2"), 19200, 0})));
    // Still two, not four: the scan's ports replace the listed ones.
    EXPECT_EQ(window->ports().size(), 2u);
    // The settings already hold the new list while the window is open.
    EXPECT_EQ(PortsFromSettings(QSettings().value(QStringLiteral("rack/ports")).toStringList()),
              window->ports());
}

TEST_F(RackWindowTest, ARackThatCannotStartSaysWhyAndStartsNothing) {
    auto window = makeWindow();
    click(*window, "RackStartAllBtn");
    test::ExpectOnlyPrompt(prompter, PromptIcon::Warning, QStringLiteral("多机测试"),
                           QStringLiteral("多机测试没有读卡器: 请先扫描或添加串口"));
    // Listing the same port twice is refused as a whole, even though either entry alone would run.
    addPorts(*window, {QStringLiteral("pass"), QStringLiteral("pass")});
    click(*window, "RackStartAllBtn");
    // The prompter keeps what it has been asked, so the earlier warning is still entry 0 and the
    // new one is entry 1.
    ASSERT_EQ(prompter.prompts.size(), 2u);
    EXPECT_TRUE(prompter.prompts[1].text.contains(QStringLiteral("出现了两次")));
    // No Rack was made by either attempt, so no child can have been started.
    EXPECT_EQ(window->rack(), nullptr);
}

// Each tile shows its reader's end: serial, state, counts, the failure and the plot of cycle
// times; failures are red and, on request, first; the summary counts them.
TEST_F(RackWindowTest, TilesShowEachReaderAndFailuresComeFirstOnRequest) {
    auto window = makeWindow();
    addPorts(*window, {QStringLiteral("pass"), QStringLiteral("fail"), QStringLiteral("crash")});
    click(*window, "RackStartAllBtn");
    ASSERT_NE(window->rack(), nullptr);
    // Zero running means that the three children have ended, so the tiles can be read without
    // further waiting. The crash counts as a failure.
    ASSERT_TRUE(Becomes([&] { return find<QLabel>(*window, "RackSummaryLabel")->text(); },
                        QStringLiteral("1 通过, 2 失败, 0 运行"), 10000));
    const auto& tiles = window->tiles();
    ASSERT_EQ(tiles.size(), 3u);
    EXPECT_EQ(Label(*tiles[0], "RackTileSerialLabel"), QStringLiteral("SN-pass"));
    EXPECT_EQ(Label(*tiles[0], "RackTileStateLabel"), QStringLiteral("通过"));
    // The two `cycle` lines of the script's `pass` branch carry these `ms` values, in this order.
    EXPECT_EQ(tiles[0]->plotModel().times(), (std::vector<double>{800, 900}));
    // A tile's plot is shown once it has cycles to draw.
    const auto plotShown = [](const RackTile& tile) {
        // isVisibleTo() asks whether the plot itself is hidden, whatever the state of the widgets
        // above the tile.
        return tile.findChild<QWidget*>(QStringLiteral("RackTilePlot"))->isVisibleTo(&tile);
    };
    EXPECT_TRUE(plotShown(*tiles[0]));
    ASSERT_EQ(tiles[2]->plotModel().size(), 0u);
    EXPECT_FALSE(plotShown(*tiles[2]));
    EXPECT_EQ(Label(*tiles[1], "RackTileStateLabel"), QStringLiteral("失败"));
    EXPECT_EQ(Label(*tiles[1], "RackTileErrorsLabel"), QStringLiteral("错误 1"));
    EXPECT_EQ(Label(*tiles[1], "RackTileFailureLabel"), QStringLiteral("press B: negative \"10\""));
    EXPECT_EQ(Label(*tiles[2], "RackTileStateLabel"), QStringLiteral("进程崩溃"));
    // The crashed child sent no failed step, so the tile takes its text from what the child wrote
    // to stderr.
    EXPECT_TRUE(Label(*tiles[2], "RackTileFailureLabel").contains(QStringLiteral("segfault here")));
    EXPECT_TRUE(tiles[1]->styleSheet().contains(QStringLiteral("#f4c7c3")));
    EXPECT_FALSE(tiles[0]->styleSheet().contains(QStringLiteral("#f4c7c3")));
    // The colour as the window paints it (a style sheet alone paints nothing on a plain
    // widget's subclass).
    const QImage shown = window->grab().toImage();
    const auto painted = [&](QWidget* tile) {
        // A point just inside the tile's corner, clear of its labels, mapped from the tile to the
        // window. It serves as an image pixel directly, which presumes one pixel per widget unit.
        return shown.pixelColor(tile->mapTo(window.get(), QPoint(2, 2)));
    };
    EXPECT_EQ(painted(tiles[1]), QColor(0xf4, 0xc7, 0xc3));
    EXPECT_EQ(painted(tiles[2]), QColor(0xf4, 0xc7, 0xc3));
    EXPECT_NE(painted(tiles[0]), QColor(0xf4, 0xc7, 0xc3));

    auto* grid = qobject_cast<QGridLayout*>(tiles[0]->parentWidget()->layout());
    ASSERT_NE(grid, nullptr);
    // The grid's item order is what the user sees. `tiles` itself stays in port order, so tiles[1]
    // is still the failed reader after the sorting below.
    EXPECT_EQ(grid->indexOf(tiles[0]), 0);
    QTest::mouseClick(find<QCheckBox>(*window, "RackFailedFirstCheck"), Qt::LeftButton);
    EXPECT_EQ(grid->indexOf(tiles[1]), 0);
    // The crash follows the failure, so failed tiles keep their port order among themselves.
    EXPECT_EQ(grid->indexOf(tiles[2]), 1);
    EXPECT_EQ(grid->indexOf(tiles[0]), 2);

    // The log of what the child wrote, and the reader's history page by its serial.
    QTest::mouseClick(tiles[2]->findChild<QPushButton*>(QStringLiteral("RackTileLogBtn")),
                      Qt::LeftButton);
    // The button hands the log's path to the viewer from makeWindow(), so the test can open the
    // same file.
    ASSERT_EQ(viewed.size(), 1);
    QFile log(viewed.front());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("segfault here"));
    QTest::mouseDClick(tiles[0], Qt::LeftButton);
    // Found as a child of the rack window, which therefore owns it.
    auto* history = window->findChild<history::HistoryWindow*>();
    ASSERT_NE(history, nullptr);
    EXPECT_TRUE(history->isVisible());
    // The search field is filled with the serial from the `started` line, not with the port's
    // name.
    EXPECT_EQ(history->findChild<QLineEdit*>(QStringLiteral("HistorySearchEdit"))->text(),
              QStringLiteral("SN-pass"));
}

// A child writing thousands of lines is drawn a few times a second, not once per line.
TEST_F(RackWindowTest, TilesAreRedrawnAtABoundedRate) {
    auto window = makeWindow();
    addPorts(*window, {QStringLiteral("chatty")});
    QElapsedTimer timer;
    // Started before the click so that it spans the whole run; a later start would make the bound
    // below too tight.
    timer.start();
    click(*window, "RackStartAllBtn");
    ASSERT_TRUE(Becomes([&] { return find<QLabel>(*window, "RackSummaryLabel")->text(); },
                        QStringLiteral("1 通过, 0 失败, 0 运行"), 20000));
    // Drawing less often must not lose data: each of the 3000 cycle lines has its point in the
    // model.
    EXPECT_EQ(window->tiles()[0]->plotModel().size(), 3000u);
    // One redraw per interval, and two more for the start and the end. A run that lasts ten
    // intervals may thus draw at most 12 times, against 3000 lines.
    EXPECT_LE(window->redraws(), 2 + int(timer.elapsed() / RackWindow::kRedrawMs));
}

// Closing while readers run asks first; "否" keeps them running, "是" stops every child and
// the window closes once they have ended, with their reports.
TEST_F(RackWindowTest, ClosingWhileReadersRunAsksThenStopsThemAndWaits) {
    auto window = makeWindow();
    addPorts(*window, {QStringLiteral("slow"), QStringLiteral("pass")});
    click(*window, "RackStartAllBtn");
    // Once `pass` has reported its end, `slow` is the one reader left running, which is the 1 in
    // the question below.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window->rack()->reader(1).status().ended.has_value(); }, 10000));
    // Taken in order: the first close is answered with no, the second with yes.
    prompter.answers = {PromptAnswer::No, PromptAnswer::Yes};
    window->close();
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_EQ(prompter.prompts[0].text,
              QStringLiteral("还有 1 台读卡器在运行。停止全部并关闭窗口?"));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->rack()->active());
    window->close();
    EXPECT_TRUE(window->isVisible()) << "until the children have ended";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 10000));
    EXPECT_FALSE(window->rack()->active());
    // The child's last line has the verdict failed but is marked as stopped, and the mark wins.
    // The reader that had passed before keeps its state.
    EXPECT_EQ(StateText(window->rack()->reader(0).status().state), QStringLiteral("已停止"));
    EXPECT_EQ(StateText(window->rack()->reader(1).status().state), QStringLiteral("通过"));
}

// The stops as a technician presses them while the children run: one tile's "停止" ends that
// reader alone, "停止全部" the rest; each ends as 已停止 within the grace time.
TEST_F(RackWindowTest, StopButtonsPressedWhileReadersRunStopThem) {
    auto window = makeWindow();
    // Three different names, because a port listed twice would be refused; all of them match the
    // script's `slow*` branch.
    addPorts(*window, {QStringLiteral("slow1"), QStringLiteral("slow2"), QStringLiteral("slow3")});
    click(*window, "RackStartAllBtn");
    ASSERT_NE(window->rack(), nullptr);
    // Pressing stop only makes sense once the three children are running, so that is waited for
    // first.
    ASSERT_TRUE(Becomes([&] { return find<QLabel>(*window, "RackSummaryLabel")->text(); },
                        QStringLiteral("0 通过, 0 失败, 3 运行"), 10000));
    // Reads the state afresh on each call, as Becomes() needs.
    const auto state = [&](int i) {
        return StateText(window->rack()->reader(std::size_t(i)).status().state);
    };

    auto* tileStop = window->tiles()[1]->findChild<QPushButton*>(QStringLiteral("RackTileStopBtn"));
    ASSERT_NE(tileStop, nullptr);
    QTest::mouseClick(tileStop, Qt::LeftButton);
    ASSERT_TRUE(Becomes([&] { return state(1); }, QStringLiteral("已停止"), 10000));
    // Its neighbours on both sides still run, so the button is tied to its own tile.
    EXPECT_EQ(state(0), QStringLiteral("运行"));
    EXPECT_EQ(state(2), QStringLiteral("运行"));

    click(*window, "RackStopAllBtn");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->rack()->active(); }, 10000));
    EXPECT_EQ(state(0), QStringLiteral("已停止"));
    EXPECT_EQ(state(2), QStringLiteral("已停止"));
}

// The program's own window opens it from the frame "命令行/测试窗口", with no port open.
TEST(RackWindowButton, OpensTheRackWindowWithoutAPort) {
    ToolWindow tool(std::nullopt);
    tool.window().show();
    auto* button = tool.window().findChild<QPushButton*>(QStringLiteral("OpenRackBtn"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("多机测试"));
    QTest::mouseClick(button, Qt::LeftButton);
    // Looked up below the tool's window, so the rack window must be its child and carry this
    // object name.
    auto* rack = tool.window().findChild<RackWindow*>(QStringLiteral("RackWindow"));
    ASSERT_NE(rack, nullptr);
    EXPECT_TRUE(rack->isVisible());
    // Tests and scripts find widgets by object name, so each button, option and line edit needs
    // one; the message gives the class of a nameless one.
    for (QWidget* w : rack->findChildren<QWidget*>())
        if (qobject_cast<QPushButton*>(w) || qobject_cast<QCheckBox*>(w) ||
            qobject_cast<QRadioButton*>(w) || qobject_cast<QLineEdit*>(w)) {
            EXPECT_FALSE(w->objectName().isEmpty()) << w->metaObject()->className();
        }
}

}  // namespace
}  // namespace qrd::rack
