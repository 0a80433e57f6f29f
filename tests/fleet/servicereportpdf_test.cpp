/*
 * Fills a store with a month of one reader's history, has the report made from it and checks the
 * result, at first as loaded data on each database engine, then as a PDF. The PDF is made in three
 * ways, by the command, by the window's save button and through the print dialog, and
 * expectTheReport() holds all three to the same content. It reads the file back with Poppler's
 * command-line tools, so text, fonts and pictures are judged as another program finds them. Every
 * fixture fixes one "now", from which both the events and the range are reckoned.
 */
#include <gtest/gtest.h>

#include <QDateEdit>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>
#include <cstdio>

#include "../history/storefixture.h"
#include "files.h"
#include "historystore.h"
#include "historywindow.h"
#include "recordingprompter.h"
#include "servicereportcommand.h"
#include "servicereportpdf.h"
#include "servicereportquery.h"
#include "servicereportwindow.h"
#include "toolwindow.h"

using namespace qrd;
using namespace qrd::fleet;
using namespace qrd::test;

namespace {

// The history also holds a reader whose serial differs only in the last digit, so a lookup has to
// match the whole serial.
const QString kSerial = QStringLiteral("QRD640-0042");
// 64 bits matter: 30 of these days are 2,592,000,000 ms, more than a 32-bit int holds.
constexpr std::int64_t kDayMs = 24 * 3600 * 1000;
// Generous for a loaded machine; a report that never comes fails the test.
constexpr int kWaitMs = 60000;

// What a Poppler tool says of a PDF; the test fails when it cannot be run.
QString Poppler(const char* tool, const QStringList& arguments) {
    QProcess p;
    p.start(QString::fromLatin1(tool), arguments);
    EXPECT_TRUE(p.waitForStarted(10000)) << tool << " (poppler-utils, scripts/deps) is missing";
    EXPECT_TRUE(p.waitForFinished(kWaitMs)) << tool;
    EXPECT_EQ(p.exitCode(), 0) << tool << ": " << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The PDF's text as a reader of it finds it: selected, copied, searched.
QString PdfText(const QString& path) {
    return Poppler("pdftotext",
                   {QStringLiteral("-enc"), QStringLiteral("UTF-8"), path, QStringLiteral("-")});
}

// Each font of the PDF: its name, and whether the file carries it and maps it to Unicode.
struct PdfFont {
    QString name;
    bool embedded = false;
    bool unicode = false;
};
// Reads the table pdffonts prints by column position. Splitting at spaces would not do, since a
// cell such as "CID TrueType" holds a space itself.
std::vector<PdfFont> PdfFonts(const QString& path) {
    const QStringList lines = Poppler("pdffonts", {path}).split(u'\n', Qt::SkipEmptyParts);
    std::vector<PdfFont> fonts;
    // No header and dashes means no table; the caller fails on the empty list.
    if (lines.size() < 2) return fonts;
    // The columns are where the dashes under the header are.
    std::vector<std::pair<qsizetype, qsizetype>> columns;
    const QString& dashes = lines[1];
    // No step in the loop's head: the body moves on by one character, or past a whole group of
    // dashes. "---- --" gives the columns (0, 4) and (5, 2), as position and width.
    for (qsizetype i = 0; i < dashes.size();) {
        if (dashes[i] != u'-') {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < dashes.size() && dashes[end] == u'-') ++end;
        columns.emplace_back(i, end - i);
        i = end;
    }
    EXPECT_GE(columns.size(), 6u) << dashes.toStdString();
    // cell() is asked for column 5 below, so fewer than six columns must not get that far.
    if (columns.size() < 6) return fonts;
    // Past the end of a short line mid() gives an empty string, which then reads as "not yes".
    const auto cell = [&columns](const QString& line, std::size_t c) {
        return line.mid(columns[c].first, columns[c].second).trimmed();
    };
    // Rows begin after the header and the dashes. Column 0 is the name, 3 tells whether the font
    // is embedded, 5 whether it has a Unicode map.
    for (qsizetype i = 2; i < lines.size(); ++i)
        fonts.push_back({cell(lines[i], 0), cell(lines[i], 3) == QLatin1StringView("yes"),
                         cell(lines[i], 5) == QLatin1StringView("yes")});
    return fonts;
}

// Apply it to both sides of a comparison. It removes line ends and also the form feeds pdftotext
// puts between pages, so a text broken across lines is still found.
QString Squeezed(QString text) {
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    return text;
}

// Without any output the result is -2, which cannot be mistaken for a number of images.
int PdfImages(const QString& path) {
    // "pdfimages -list": two header lines, then one line per image.
    return int(Poppler("pdfimages", {QStringLiteral("-list"), path})
                   .split(u'\n', Qt::SkipEmptyParts)
                   .size()) -
           2;
}

// Each event gets an id of its own, so an event made by copying another needs a new one, as
// counterNow shows below. The host is bench-3 unless a test changes it.
HistoryEvent Event(HistoryKind kind, const QString& serial, std::int64_t atMs,
                   const QJsonObject& detail = {}) {
    HistoryEvent e;
    e.id = QUuid::createUuid();
    e.kind = kind;
    e.atMs = atMs;
    e.serial = serial;
    e.host = QStringLiteral("bench-3");
    e.osUser = QStringLiteral("li");
    if (!detail.isEmpty())
        e.detail = QString::fromUtf8(QJsonDocument(detail).toJson(QJsonDocument::Compact));
    return e;
}

// The stop reason is the code the outcome follows; the stop text is free wording that the report
// prints. The event's time is the run's end, one minute after its start.
HistoryEvent Endurance(const QString& serial, std::int64_t startMs, const QString& stop,
                       const QString& stopText, const std::vector<std::uint32_t>& ms,
                       const QJsonArray& errors = {}) {
    HistoryEvent e = Event(HistoryKind::ContinuousRun, serial, startMs + 60000,
                           {{QStringLiteral("start_ms"), qint64(startMs)},
                            {QStringLiteral("end_ms"), qint64(startMs + 60000)},
                            {QStringLiteral("cycles"), qint64(ms.size())},
                            {QStringLiteral("stop_reason"), stop},
                            {QStringLiteral("stop_text"), stopText},
                            {QStringLiteral("errors"), errors}});
    e.code = stop;
    e.amount = std::int64_t(ms.size());
    e.data = PackCycleDurations(ms);
    return e;
}

// The failed count follows the verdict: 0 for 通过, 1 for anything else.
HistoryEvent Sequence(const QString& serial, std::int64_t startMs, const QString& file,
                      const QString& verdict) {
    HistoryEvent e = Event(HistoryKind::SequenceRun, serial, startMs + 1000,
                           {{QStringLiteral("file"), file},
                            {QStringLiteral("start_ms"), qint64(startMs)},
                            {QStringLiteral("end_ms"), qint64(startMs + 1000)},
                            {QStringLiteral("steps"), 4},
                            {QStringLiteral("failed"), verdict == QStringLiteral("通过") ? 0 : 1}});
    e.code = verdict;
    return e;
}

// Varied but repeatable durations for the plot, from base to base + 89: with base 1500 they begin
// 1500, 1537, 1574, 1521, the last because 3 * 37 = 111 leaves 21.
std::vector<std::uint32_t> Cycles(int n, std::uint32_t base) {
    std::vector<std::uint32_t> ms;
    for (int i = 0; i < n; ++i) ms.push_back(base + std::uint32_t((i * 37) % 90));
    return ms;
}

// A reader with a month of history: a run and a sequence before the range, two endurance runs
// (the latest stopped by the reader) and two sequences in it, counters, a parameter written,
// errors; and another reader beside it. Store texts carry what a viewer must not act on.
std::vector<HistoryEvent> ReaderHistory(std::int64_t now) {
    // The tests' range begins seven days back, so events at old fall well before it and events at
    // recent well inside it.
    const std::int64_t old = now - 30 * kDayMs;
    const std::int64_t recent = now - kDayMs;
    // The characters "1000", read before the range: the value the report must show for its start.
    HistoryEvent counterOld = Event(HistoryKind::CountersRead, kSerial, old,
                                    {{QStringLiteral("value"), QStringLiteral("31 30 30 30")},
                                     {QStringLiteral("selector"), QStringLiteral("0")}});
    counterOld.command = QStringLiteral("A1 30");
    // Copied for its command, then given its own id, time and value; 31 34 30 30 is "1400".
    HistoryEvent counterNow = counterOld;
    counterNow.id = QUuid::createUuid();
    counterNow.atMs = recent + 5000;
    counterNow.detail = QStringLiteral("{\"value\":\"31 34 30 30\",\"selector\":\"0\"}");
    HistoryEvent negative = Event(HistoryKind::NegativeReply, kSerial, recent + 100);
    negative.code = QStringLiteral("10");
    HistoryEvent odd = Event(HistoryKind::NegativeReply, kSerial, recent + 200);
    // Markup and an escape sequence in one code: the PDF must show the tag as written and the
    // escape character as \x1b.
    odd.code = QStringLiteral("<b>\x1b[31m");
    // The reader's only connection inside the range. The other events there carry bench-3, yet
    // bench-7 is the one workstation expected, so workstations are taken from opened connections.
    HistoryEvent opened = Event(HistoryKind::ConnectionOpened, kSerial, recent);
    opened.host = QStringLiteral("bench-7");
    opened.osUser = QStringLiteral("wang");
    // The old read at 16 gives address 17 the value 06, which the later write of 7F has to show as
    // its old value. The latest run kept 120 durations and stopped in cycle 121, the number the
    // verdict quotes. The last event belongs to the other reader and must not add its host to the
    // report.
    return {
        Event(HistoryKind::ConnectionOpened, kSerial, old),
        counterOld,
        Event(HistoryKind::EepromRead, kSerial, old + 10,
              {{QStringLiteral("start"), 16}, {QStringLiteral("value"), QStringLiteral("05 06")}}),
        Endurance(kSerial, old + 100, QStringLiteral("target-reached"), QStringLiteral("到达"),
                  Cycles(10, 1500)),
        Sequence(kSerial, old + 200, QStringLiteral("旧序列.seq"), QStringLiteral("通过")),
        opened,
        negative,
        odd,
        Event(HistoryKind::EepromWritten, kSerial, recent + 300,
              {{QStringLiteral("start"), 17}, {QStringLiteral("after"), QStringLiteral("7F")}}),
        Endurance(kSerial, recent + 1000, QStringLiteral("target-reached"),
                  QStringLiteral("完成 500 次"), Cycles(500, 1800)),
        Sequence(kSerial, recent + 2000, QStringLiteral("出厂检验.seq"), QStringLiteral("通过")),
        counterNow,
        Endurance(kSerial, recent + 3000, QStringLiteral("negative-reply"),
                  QStringLiteral("停止\x1b[2J"), Cycles(120, 1700),
                  {QJsonObject{{QStringLiteral("cycle"), 121},
                               {QStringLiteral("command"), QStringLiteral("32 30")},
                               {QStringLiteral("code"), QStringLiteral("10")}}}),
        Sequence(kSerial, recent + 4000, QStringLiteral("b<i>.seq"), QStringLiteral("失败")),
        Event(HistoryKind::ConnectionOpened, QStringLiteral("QRD640-0043"), recent),
    };
}

// Runs against each engine's store, filled anew for every test.
class ServiceReportStoreTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        // A fatal check in the base SetUp() returns only from that function, so its failure has to
        // be asked for before the store is used.
        if (HasFatalFailure()) return;
        QSqlDatabase db = open(QStringLiteral("fill"));
        // InsertEvents() gives back an error text, empty when the rows went in.
        ASSERT_EQ(history::InsertEvents(db, ReaderHistory(now)), QString());
    }
    // Seven days lie between the old events, 30 days back, and the recent ones, one day back.
    ReportRequest request() const {
        return {.target = targetText(),
                .serial = kSerial,
                .sinceMs = now - 7 * kDayMs,
                .madeMs = now,
                .host = QStringLiteral("desk-1"),
                .user = QStringLiteral("zhao")};
    }

    // Taken once, when the fixture is built and before SetUp() runs, so the rows and the request
    // share the same moment.
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
};

// The store's rows of the range, read on each engine: runs of the range only, the state from
// before it, the errors and workstations of the range.
TEST_P(ServiceReportStoreTest, ReadsTheRangesRowsAndWhatCameBefore) {
    const LoadedReport loaded = LoadServiceReport(request(), QStringLiteral("report"));
    ASSERT_EQ(loaded.error, QString());
    const ServiceReport& r = loaded.report;
    ASSERT_EQ(r.enduranceRuns.size(), 2u);
    // 500 cycles: the run at recent + 1000 comes before the one at recent + 3000, and the run of
    // 10 cycles is before the range.
    EXPECT_EQ(r.enduranceRuns[0].run.durations.size(), 500u);
    EXPECT_EQ(r.enduranceRuns[1].outcome, RunOutcome::Failed);
    ASSERT_EQ(r.sequenceRuns.size(), 2u);
    EXPECT_EQ(r.sequenceRuns[0].file, QStringLiteral("出厂检验.seq"));
    ASSERT_EQ(r.counters.size(), 1u);
    EXPECT_EQ(r.counters[0].start, 1000) << "read before the range";
    EXPECT_EQ(r.counters[0].now, 1400);
    ASSERT_EQ(r.changes.size(), 1u);
    EXPECT_EQ(r.changes[0].address, 17);
    // The second byte of the old read that began at address 16.
    EXPECT_EQ(r.changes[0].before, std::uint8_t(0x06));
    EXPECT_EQ(r.changes[0].after, std::uint8_t(0x7F));
    // The two negative replies; the error entry inside the stopped run's detail is not counted
    // again.
    EXPECT_EQ(r.errorTotal, 2);
    ASSERT_EQ(r.workstations.size(), 1u);
    EXPECT_EQ(r.workstations[0].host, QStringLiteral("bench-7"));
    EXPECT_EQ(r.verdict, ReportVerdict::Failed);

    // "QRD640" begins both serials in the store, so a search by prefix would find something.
    ReportRequest unknown = request();
    unknown.serial = QStringLiteral("QRD640");
    EXPECT_EQ(LoadServiceReport(unknown, QStringLiteral("report")).error,
              QStringLiteral("历史库中没有卡机 QRD640"))
        << "a prefix is no serial";
}

INSTANTIATE_TEST_SUITE_P(Engines, ServiceReportStoreTest, ::testing::ValuesIn(TestEngines()),
                         EngineName);

// Uses a SQLite file in a temporary folder. The command and the window are given only its path and
// open it themselves, as they would in use.
class ServiceReportPdfTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        store = dir.filePath(QStringLiteral("h.sqlite"));
        ASSERT_TRUE(
            history::OpenStore({history::Engine::Sqlite, store, {}}, QStringLiteral("fill")).ok);
        {
            // This handle ends with its block, before CloseStore() below: Qt expects no
            // QSqlDatabase object left in use when its connection is removed.
            QSqlDatabase db = QSqlDatabase::database(QStringLiteral("fill"));
            ASSERT_EQ(history::InsertEvents(db, ReaderHistory(now)), QString());
        }
        history::CloseStore(QStringLiteral("fill"));
    }

    // Only a date, since that is what --since and the window's date field take. Losing the time of
    // day shifts the range by hours, while the nearest events are days away from its start.
    QString since() const {
        return QDateTime::fromMSecsSinceEpoch(now - 7 * kDayMs).date().toString(Qt::ISODate);
    }

    // What the PDF at `path` must say of the reader's last week, whoever wrote it.
    void expectTheReport(const QString& path) {
        // The file's signature comes first: on anything else the Poppler tools would only add
        // their own errors.
        ASSERT_TRUE(FileContent(path).startsWith("%PDF-"));
        const QString text = PdfText(path);
        // A cell's text may wrap anywhere: compared without the spaces and line ends.
        const QString squeezed = Squeezed(text);
        // Texts from the store must appear literally: "b<i>.seq" with its tag, and the escape
        // character spelled out as \x1b. The verdict names cycle 121.
        for (const QString& expected : {
                 QStringLiteral("服务报告"),
                 kSerial,
                 QStringLiteral("结论: 不合格 (最近一次耐久测试因否定应答停止 (第 121 次循环))"),
                 QStringLiteral("第 1 次耐久测试"),
                 QStringLiteral("第 2 次耐久测试"),
                 QStringLiteral("出厂检验.seq"),
                 QStringLiteral("b<i>.seq"),
                 QStringLiteral("停止\\x1b[2J"),
                 QStringLiteral("<b>\\x1b[31m"),
                 QStringLiteral("Card jam"),
                 QStringLiteral("bench-7"),
             })
            EXPECT_TRUE(squeezed.contains(Squeezed(expected))) << expected.toStdString();
        // The range holds two endurance runs, so a third heading would mean that the old one had
        // been taken in.
        for (const QString& absent :
             {QStringLiteral("旧序列.seq"), QStringLiteral("第 3 次耐久测试")})
            EXPECT_FALSE(squeezed.contains(Squeezed(absent)))
                << absent.toStdString() << ": before the range";
        // Whole code points are checked, because half of a surrogate pair would not count as
        // printable. Line ends and page breaks pass as spaces.
        for (const char32_t c : text.toUcs4())
            EXPECT_TRUE(QChar::isPrint(c) || QChar::isSpace(c))
                << "a control character: " << uint(c);
        // Embedded fonts keep the look on a machine without them; the Unicode map is what makes
        // the text searchable.
        const std::vector<PdfFont> fonts = PdfFonts(path);
        ASSERT_FALSE(fonts.empty());
        for (const PdfFont& f : fonts) {
            EXPECT_TRUE(f.embedded) << f.name.toStdString();
            EXPECT_TRUE(f.unicode) << f.name.toStdString();
        }
        // Two runs lie in the range. Fewer pictures means a plot is missing, more that something
        // else was drawn as an image.
        EXPECT_EQ(PdfImages(path), 2) << "each run's plot, a picture";
    }

    QTemporaryDir dir;
    QString store;
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
};

TEST_F(ServiceReportPdfTest, TheCommandWritesAPdfWithTheReadersRunsAsSearchableText) {
    const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
    // Takes what the command prints, so that it does not mix with the test's own output.
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(RunReportCommand({"--report", kSerial, "--pdf", pdf, "--since", since()}, store, out),
              0);
    std::fclose(out);
    expectTheReport(pdf);
}

TEST_F(ServiceReportPdfTest, TheCommandRefusesMisuseUnknownReadersAndUnwritableFiles) {
    const QString pdf = dir.filePath(QStringLiteral("r.pdf"));
    // Each row is refused for its own reason with exit code 2. In the second row an option follows
    // --report directly and must not be taken for a serial. The last row names a folder as the
    // PDF, which cannot be opened as a file.
    const struct {
        QStringList arguments;
        QString target;
        const char* said;
    } cases[] = {
        {{"--report", kSerial}, store, "--report 需要 --pdf 文件"},
        {{"--report", "--pdf", pdf}, store, "--report 需要卡机序列号"},
        {{"--report", kSerial, "--pdf", pdf, "--since", "last week"}, store, "--since 需要日期"},
        {{"--report", kSerial, "--pdf", pdf, "--csv", "x"}, store, "用法: qrdtool --report"},
        {{"--report", "QRD640-9\x1b[2J", "--pdf", pdf}, store, "历史库中没有卡机 QRD640-9\\x1b[2J"},
        {{"--report", kSerial, "--pdf", pdf},
         dir.filePath(QStringLiteral("no/h.sqlite")),
         "历史库文件不存在"},
        {{"--report", kSerial, "--pdf", dir.path()}, store, "无法写入文件"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        std::FILE* err = std::tmpfile();
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(RunReportCommand(c.arguments, c.target, stdout, err), 2);
        // Between writing and reading the same stream C requires a flush or a change of position;
        // rewind() then goes back to the start of the message.
        std::fflush(err);
        std::rewind(err);
        char buffer[4096] = {};
        // One byte less than the buffer, so the text stays terminated by a zero.
        const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, err);
        std::fclose(err);
        const QString said = QString::fromLocal8Bit(buffer, qsizetype(n));
        EXPECT_TRUE(said.contains(QString::fromUtf8(c.said))) << said.toStdString();
        // Checked after every row, as a PDF left by a refused call could pass for a report.
        EXPECT_FALSE(QFile::exists(pdf)) << "nothing written";
    }
}

// The window's buttons: the file or printer chosen first, the report made off the window's
// thread, the range from the date given.
class ServiceReportWindowTest : public ServiceReportPdfTest {
  protected:
    // The base fills and closes the store before the window opens it. AttachServiceReport()
    // connects the report buttons, so it has to run before a test clicks them.
    void SetUp() override {
        ServiceReportPdfTest::SetUp();
        if (HasFatalFailure()) return;
        window = std::make_unique<history::HistoryWindow>(store, prompter);
        AttachServiceReport(*window, store, prompter);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // The window goes while the prompter it refers to and the folder with its store still exist.
    void TearDown() override { window.reset(); }

    // Searches as a user would, by typing the full serial and pressing Return, then waits for the
    // search to finish. Exactly one reader may remain, since the report is made for the reader
    // found.
    void chooseTheReader() {
        auto* edit = window->findChild<QLineEdit*>(QStringLiteral("HistorySearchEdit"));
        QTest::mouseClick(edit, Qt::LeftButton);
        QTest::keyClicks(edit, kSerial);
        QTest::keyClick(edit, Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->busy(); }, kWaitMs));
        ASSERT_EQ(window->readers().size(), 1u);
    }
    void setSince(const QString& isoDate) {
        auto* edit = window->findChild<QDateEdit*>(QStringLiteral("ServiceReportSinceEdit"));
        ASSERT_NE(edit, nullptr);
        edit->setDate(QDate::fromString(isoDate, Qt::ISODate));
    }
    QPushButton* button(const char* name) {
        auto* b = window->findChild<QPushButton*>(QString::fromLatin1(name));
        EXPECT_NE(b, nullptr) << name;
        return b;
    }
    // The window's store label also tells how the last report ended.
    QString label() {
        return window->findChild<QLabel*>(QStringLiteral("HistoryStoreLabel"))->text();
    }
    // Until the report is made and its buttons are back.
    void waitForTheReport() {
        // The button is disabled while a report is being made, so this wait only means something
        // after a click that started one.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return button("ServiceReportBtn")->isEnabled(); }, kWaitMs));
    }

    // Stands in for the user: it records each prompt and dialog and answers with the file names
    // and handlers a test has put in.
    RecordingPrompter prompter;
    std::unique_ptr<history::HistoryWindow> window;
};

TEST_F(ServiceReportWindowTest, TheButtonSavesThePdfTheUserNamed) {
    QPushButton* report = button("ServiceReportBtn");
    QTest::mouseClick(report, Qt::LeftButton);
    // Without a reader chosen the click only warns; no file may be asked for.
    ExpectPrompt(prompter.last(), PromptIcon::Warning, QStringLiteral("卡机历史"),
                 QStringLiteral("请先选择一台卡机"));
    EXPECT_TRUE(prompter.fileDialogs.empty());

    chooseTheReader();
    setSince(since());
    const QString pdf = dir.filePath(QStringLiteral("chosen.pdf"));
    // One name for one dialog. None is left for the second click below, which counts as
    // cancelling.
    prompter.fileNames = {pdf};
    QTest::mouseClick(report, Qt::LeftButton);
    ASSERT_EQ(prompter.fileDialogs.size(), 1u);
    EXPECT_EQ(prompter.fileDialogs[0].initialName, QStringLiteral("服务报告-QRD640-0042.pdf"));
    waitForTheReport();
    EXPECT_TRUE(label().startsWith(QStringLiteral("服务报告已写入"))) << label().toStdString();
    expectTheReport(pdf);

    // A cancelled dialog makes nothing.
    const std::size_t prompts = prompter.prompts.size();
    QTest::mouseClick(report, Qt::LeftButton);
    // Checked straight after the click: had a report been started, the button would be disabled.
    EXPECT_TRUE(report->isEnabled());
    EXPECT_EQ(prompter.prompts.size(), prompts);
}

TEST_F(ServiceReportWindowTest, PrintingGoesThroughThePrintDialogToThePrinterChosen) {
    chooseTheReader();
    setSince(since());
    const QString pdf = dir.filePath(QStringLiteral("printed.pdf"));
    // Runs in place of the user when the print dialog is shown, during the click below, so the
    // path captured by reference still exists.
    prompter.dialogHandlers.push_back([&pdf](QDialog& dialog) {
        auto* print = qobject_cast<QPrintDialog*>(&dialog);
        ASSERT_NE(print, nullptr);
        // Accepted first, so that the printer settings that follow are the last ones made before
        // printing.
        dialog.accept();
        // What the dialog would have set up: a file, here.
        print->printer()->setOutputFormat(QPrinter::PdfFormat);
        print->printer()->setOutputFileName(pdf);
    });
    QTest::mouseClick(button("ServiceReportPrintBtn"), Qt::LeftButton);
    EXPECT_EQ(prompter.dialogsShown, (std::vector<QString>{"ServiceReportPrintDialog"}));
    waitForTheReport();
    EXPECT_TRUE(label().startsWith(QStringLiteral("服务报告已打印"))) << label().toStdString();
    expectTheReport(pdf);

    // A print dialog cancelled prints nothing.
    QFile::remove(pdf);
    // No handler is left for this dialog, so it counts as cancelled. The earlier PDF was removed
    // above; one found afterwards would have been printed by this click.
    QTest::mouseClick(button("ServiceReportPrintBtn"), Qt::LeftButton);
    EXPECT_EQ(prompter.dialogsShown.size(), 2u);
    // Nothing signals that no printing took place, so a print started by mistake gets a short time
    // to produce its file.
    QTest::qWait(200);
    EXPECT_FALSE(QFile::exists(pdf));

    // A printer that cannot print (here a file that cannot be made) is told, not taken for done.
    const QString folder = dir.path();
    // A folder given as the output file cannot be opened for writing, which makes the printing
    // fail without a real printer.
    prompter.dialogHandlers.push_back([&folder](QDialog& dialog) {
        dialog.accept();
        auto* print = qobject_cast<QPrintDialog*>(&dialog);
        print->printer()->setOutputFormat(QPrinter::PdfFormat);
        print->printer()->setOutputFileName(folder);
    });
    QTest::mouseClick(button("ServiceReportPrintBtn"), Qt::LeftButton);
    // The buttons have to come back after a failure too, or the window could make no further
    // report.
    waitForTheReport();
    EXPECT_EQ(label(), QStringLiteral("服务报告未打印"));
    ASSERT_NE(prompter.last(), nullptr);
    EXPECT_EQ(prompter.last()->icon, PromptIcon::Warning);
    EXPECT_TRUE(prompter.last()->text.contains(QStringLiteral("无法打印服务报告")));
}

// The program's own window: "卡机历史" opened from the main window has its report buttons
// wired to the report (without it they stay disabled).
TEST(ServiceReportWiring, TheProgramsHistoryWindowOffersTheReport) {
    // Goes through the real main window instead of calling AttachServiceReport(), since that call
    // is what the test is to find in place.
    ToolWindow tool;
    auto* open = tool.window().findChild<QPushButton*>(QStringLiteral("OpenHistoryBtn"));
    ASSERT_NE(open, nullptr);
    open->click();
    auto* history =
        tool.window().findChild<history::HistoryWindow*>(QStringLiteral("HistoryWindow"));
    ASSERT_NE(history, nullptr);
    for (const char* name : {"ServiceReportBtn", "ServiceReportPrintBtn"}) {
        auto* button = history->findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        EXPECT_TRUE(button->isEnabled()) << name;
    }
    // The window goes with the tool at the end of the test, so its loading is allowed to finish
    // first.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !history->busy(); }, kWaitMs));
}

}  // namespace
