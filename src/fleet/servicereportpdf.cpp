/*
 * Turns a ServiceReport into HTML, lays it out with a QTextDocument and prints that to a PDF or a
 * printer. ServiceReportHtml puts the page together from small helpers, SetUpServiceReportDocument
 * adds the font, the styles and the plot pictures, and the painting, PDF and saving functions each
 * build on the step before. The HTML and the pictures meet only through the name RunPlotResource
 * gives a run's index, so both sides must count enduranceRuns alike and skip the same runs.
 * Helpers that take cells, headings or notes insert them unescaped; escaping is their caller's
 * task.
 */
#include "servicereportpdf.h"

#include <QBuffer>
#include <QFont>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>
#include <QUrl>
#include <memory>

#include "dumpfiles.h"
#include "historymodels.h"
#include "historywindow.h"
#include "plotview.h"

namespace qrd::fleet {

namespace {

// A run's plot on the page: its width in the document's units (A4 less its margins), drawn
// at twice that for print.
constexpr int kPlotWidth = 640;
// In the same units as the width. With the scale of 2 the plot is drawn at 1280 by 440 and shown
// at 640 by 220.
constexpr int kPlotHeight = 220;
constexpr qreal kPlotScale = 2.0;
// On each side: of A4's 210 mm, 180 mm are left for the text.
constexpr qreal kMarginMm = 15;

// The fonts tried first for the text: one face for the Chinese and the Latin text, so the PDF
// embeds one font; the system's fallback takes over where none of them is installed.
const QStringList kFontFamilies{QStringLiteral("Noto Sans CJK SC"),
                                QStringLiteral("WenQuanYi Micro Hei"),
                                QStringLiteral("Microsoft YaHei"), QStringLiteral("SimSun")};

// The limit is applied before the escaping, so it counts characters of the text itself: `&` counts
// as one, not as the five of `&amp;`, and no escape can be cut in half.
QString Html(const QString& storeText, int limit = 200) {
    return ReportText(storeText, limit).toHtmlEscaped();
}

// Takes finished HTML, which lets a cell hold `<b>`; text from the store has to go through Html
// first.
QString Cell(const QString& html) {
    return QStringLiteral("<td>") + html + QStringLiteral("</td>");
}

QString Row(const QStringList& cells) {
    QString row = QStringLiteral("<tr>");
    for (const QString& c : cells) row += Cell(c);
    return row + QStringLiteral("</tr>\n");
}

// `rows` is a string of finished Row results, put in unchanged. Each row needs as many cells as
// there are headers, in the same order, as nothing here checks it.
QString Table(const QStringList& headers, const QString& rows) {
    QString html = QStringLiteral(
        "<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\"><tr>");
    for (const QString& h : headers) html += QStringLiteral("<th>") + h + QStringLiteral("</th>");
    return html + QStringLiteral("</tr>\n") + rows + QStringLiteral("</table>\n");
}

QString Heading(const QString& text) {
    return QStringLiteral("<h2>") + text + QStringLiteral("</h2>\n");
}

QString Note(const QString& text) {
    return QStringLiteral("<p>") + text + QStringLiteral("</p>\n");
}

// Rounds to a whole number and never uses an exponent: 1234567 is printed in full, not as
// 1.23457e+06.
QString Number(double value) {
    return QString::number(value, 'f', 0);
}

// Two upper-case hex digits, so 10 becomes 0A. A byte without a value is shown as unknown, which
// keeps it apart from a real 00.
QString Byte(const std::optional<std::uint8_t>& b) {
    return b ? QStringLiteral("%1").arg(uint(*b), 2, 16, QLatin1Char('0')).toUpper()
             : QStringLiteral("未知");
}

QString OutcomeText(RunOutcome outcome) {
    // There is no default case, so a compiler can warn when RunOutcome gains a value; Short leaves
    // the switch for the text below. The result is HTML, with a failure in bold.
    switch (outcome) {
        case RunOutcome::Passed:
            return QStringLiteral("通过");
        case RunOutcome::Failed:
            return QStringLiteral("<b>失败</b>");
        case RunOutcome::Short:
            break;
    }
    return QStringLiteral("未完成");
}

// The range ends when the report was made. Without a start it is described as the whole history up
// to then.
QString RangeText(const ServiceReport& r) {
    const QString end = ReportTime(r.madeMs);
    return r.sinceMs ? ReportTime(*r.sinceMs) + QStringLiteral(" 至 ") + end
                     : QStringLiteral("全部历史, 至 ") + end;
}

// Writes one table of all the runs, then a paragraph for each with its errors and its plot. Both
// loops number a run as i + 1, which is how a reader finds the details belonging to a row.
QString EnduranceSection(const ServiceReport& r) {
    QString html = Heading(QStringLiteral("耐久测试"));
    if (r.enduranceRuns.empty()) return html + Note(QStringLiteral("范围内没有耐久测试"));
    QString rows;
    for (std::size_t i = 0; i < r.enduranceRuns.size(); ++i) {
        const ReportEnduranceRun& e = r.enduranceRuns[i];
        rows += Row({QString::number(i + 1), ReportTime(e.run.startMs), ReportTime(e.run.endMs),
                     QString::number(e.run.cycles),
                     e.run.medianMs ? QString::number(*e.run.medianMs) : QStringLiteral("-"),
                     QString::number(e.run.errors.size()), Html(e.run.stopText, 80),
                     OutcomeText(e.outcome)});
    }
    html += Table({QStringLiteral("次"), QStringLiteral("开始"), QStringLiteral("结束"),
                   QStringLiteral("循环次数"), QStringLiteral("中位数 (ms)"),
                   QStringLiteral("错误"), QStringLiteral("停止原因"), QStringLiteral("结果")},
                  rows);
    for (std::size_t i = 0; i < r.enduranceRuns.size(); ++i) {
        const ReportEnduranceRun& e = r.enduranceRuns[i];
        html += QStringLiteral("<p><b>第 %1 次耐久测试</b> (%2): %3 次循环")
                    .arg(i + 1)
                    .arg(ReportTime(e.run.startMs))
                    .arg(e.run.cycles);
        // Command and code go into one arg() call, which fills %2 and %3 in a single pass. Chained
        // calls would search the inserted command again, and a `%3` inside it would be taken for a
        // place to fill.
        for (const history::RunError& error : e.run.errors)
            html += QStringLiteral("<br>第 %1 次循环: 命令 %2, 错误 %3")
                        .arg(error.cycle)
                        .arg(Html(error.command, 20), Html(error.code, 20));
        html += QStringLiteral("</p>\n");
        // A run without durations has no picture among the document's resources, so it gets a note
        // instead of an image. SetUpServiceReportDocument makes the same test; change both
        // together.
        html += e.run.durations.empty()
                    ? Note(QStringLiteral("没有循环时间记录"))
                    : QStringLiteral("<p><img src=\"%1\" width=\"%2\" height=\"%3\"></p>\n")
                          .arg(RunPlotResource(i))
                          .arg(kPlotWidth)
                          .arg(kPlotHeight);
    }
    return html;
}

QString SequenceSection(const ServiceReport& r) {
    QString html = Heading(QStringLiteral("测试序列"));
    if (r.sequenceRuns.empty()) return html + Note(QStringLiteral("范围内没有测试序列"));
    QString rows;
    for (std::size_t i = 0; i < r.sequenceRuns.size(); ++i) {
        const ReportSequenceRun& s = r.sequenceRuns[i];
        // The verdict is escaped before the bold tags go around it, as the tags would otherwise be
        // printed as text.
        rows +=
            Row({QString::number(i + 1), ReportTime(s.startMs), Html(s.file, 80),
                 QString::number(s.steps), QString::number(s.failed),
                 QString::number(s.notRun) + (s.stopped ? QStringLiteral(" (已停止)") : QString()),
                 s.outcome == RunOutcome::Failed
                     ? QStringLiteral("<b>") + Html(s.verdict, 20) + QStringLiteral("</b>")
                     : Html(s.verdict, 20)});
    }
    return html + Table({QStringLiteral("次"), QStringLiteral("开始"), QStringLiteral("序列文件"),
                         QStringLiteral("步数"), QStringLiteral("失败"), QStringLiteral("未运行"),
                         QStringLiteral("结果")},
                        rows);
}

QString ErrorSection(const ServiceReport& r) {
    QString html = Heading(QStringLiteral("错误代码"));
    if (r.errors.empty()) return html + Note(QStringLiteral("范围内没有错误"));
    QString rows;
    // Code and meaning are escaped and shortened, while the title of the kind is looked up from
    // the enum and goes in as it is.
    for (const ReportErrorRow& e : r.errors)
        rows += Row({Html(e.code, 40), history::HistoryKindTitle(e.kind), Html(e.meaning, 120),
                     QString::number(e.count)});
    return html +
           Table({QStringLiteral("代码"), QStringLiteral("类型"), QStringLiteral("说明"),
                  QStringLiteral("次数")},
                 rows) +
           Note(QStringLiteral("共 %1 次").arg(r.errorTotal));
}

// The reader's page's plot of a run, drawn at twice its size on the page with its texts twice
// as large: sharp on paper. (Qt's own scaling of the drawing takes fifty times as long, for
// lines of many points.)
std::unique_ptr<PlotView> ReportRunPlot() {
    // The raw pointer from NewRunPlot is owned from here on by the unique_ptr, which deletes the
    // plot when the last picture is done.
    std::unique_ptr<PlotView> plot(history::NewRunPlot(QStringLiteral("ServiceReportRunPlot")));
    plot->resize(int(kPlotWidth * kPlotScale), int(kPlotHeight * kPlotScale));
    // Texts and ticks have to grow with the plot, because the page shows it at half its drawn
    // size: ticks of 10 and 4 come out there as 5 and 2.
    for (QCPAxis* axis : {plot->xAxis, plot->yAxis}) {
        QFont label = axis->labelFont();
        label.setPointSizeF(label.pointSizeF() * kPlotScale);
        axis->setLabelFont(label);
        QFont ticks = axis->tickLabelFont();
        ticks.setPointSizeF(ticks.pointSizeF() * kPlotScale);
        axis->setTickLabelFont(ticks);
        axis->setTickLength(0, int(5 * kPlotScale));
        axis->setSubTickLength(0, int(2 * kPlotScale));
    }
    // Laid out once at its size, so that each run's axes fit it from the first.
    plot->drawNow();
    return plot;
}

// Puts the run into the shared plot and takes its picture at once, before the next call fills the
// same plot with another run.
QImage RunPlotImage(PlotView& plot, const history::EnduranceRun& run) {
    history::ShowRunPlot(plot, history::RunPlot(run));
    // Opaque: the PDF keeps it as one picture, without a mask.
    return plot.image().convertToFormat(QImage::Format_RGB32);
}

}  // namespace

// A key inside the document, not a file on disk. It counts from one like the headings, so index 0
// gives `qrd-run-1.png`.
QString RunPlotResource(std::size_t run) {
    return QStringLiteral("qrd-run-%1.png").arg(run + 1);
}

// Builds the page from top to bottom: what the report is about, the verdict, then the sections. A
// section without rows keeps its heading and says so in a note, so an empty result can't be
// mistaken for a section left out.
QString ServiceReportHtml(const ServiceReport& r) {
    QString html = QStringLiteral("<html><body>\n<h1>服务报告</h1>\n");
    html += Table({QStringLiteral("项目"), QStringLiteral("内容")},
                  Row({QStringLiteral("卡机序列号"),
                       QStringLiteral("<b>") + Html(r.serial, 80) + QStringLiteral("</b>")}) +
                      Row({QStringLiteral("工作站"), Html(r.host, 80)}) +
                      Row({QStringLiteral("用户"), Html(r.user, 80)}) +
                      Row({QStringLiteral("日期"), ReportTime(r.madeMs)}) +
                      Row({QStringLiteral("范围"), RangeText(r)}));
    html += QStringLiteral("<h2>%1</h2>\n").arg(r.verdictLine().toHtmlEscaped());
    // The list appears from two reasons on; with a single one the verdict line stands alone.
    if (r.reasons.size() > 1) {
        html += QStringLiteral("<ul>");
        for (const QString& reason : r.reasons)
            html += QStringLiteral("<li>") + reason.toHtmlEscaped() + QStringLiteral("</li>");
        html += QStringLiteral("</ul>\n");
    }

    html += Heading(QStringLiteral("连接过的工作站"));
    if (r.workstations.empty()) {
        html += Note(QStringLiteral("范围内没有连接记录"));
    } else {
        QString rows;
        for (const ReportWorkstation& w : r.workstations)
            rows += Row({Html(w.host, 80), Html(w.user, 80), QString::number(w.connections),
                         ReportTime(w.lastMs)});
        html += Table({QStringLiteral("工作站"), QStringLiteral("用户"), QStringLiteral("连接次数"),
                       QStringLiteral("最近")},
                      rows);
    }

    html += Heading(QStringLiteral("计数器"));
    if (r.counters.empty()) {
        html += Note(QStringLiteral("没有读过计数器"));
    } else {
        QString rows;
        // The three values are rounded separately, so with fractions the printed increase may
        // differ from the printed readings: 10.4 and 12.6 appear as 10 and 13, and their
        // difference of 2.2 as 2.
        for (const ReportCounter& c : r.counters)
            rows += Row({c.name.toHtmlEscaped(), Number(c.start), ReportTime(c.startMs),
                         Number(c.now), ReportTime(c.nowMs), Number(c.now - c.start)});
        html +=
            Table({QStringLiteral("计数器"), QStringLiteral("范围开始时"), QStringLiteral("读于"),
                   QStringLiteral("现在"), QStringLiteral("读于"), QStringLiteral("增加")},
                  rows);
    }

    html += Heading(QStringLiteral("配置与 EEPROM 参数变更"));
    if (r.changes.empty()) {
        html += Note(QStringLiteral("范围内没有变更"));
    } else {
        QString rows;
        // The address has at least two hex digits, so 10 is printed as 0A. A lastMs of 0 means
        // that no time is known and leaves its cell empty, where ReportTime would have to print
        // some date.
        for (const ParameterChange& c : r.changes)
            rows += Row({c.configuration ? QStringLiteral("配置") : QStringLiteral("EEPROM 参数"),
                         QStringLiteral("%1").arg(c.address, 2, 16, QLatin1Char('0')).toUpper(),
                         Byte(c.before), Byte(c.after), QString::number(c.writes),
                         c.lastMs ? ReportTime(c.lastMs) : QString()});
        html +=
            Table({QStringLiteral("类别"), QStringLiteral("地址"), QStringLiteral("之前"),
                   QStringLiteral("之后"), QStringLiteral("写入次数"), QStringLiteral("最近变更")},
                  rows);
    }

    html += EnduranceSection(r);
    html += SequenceSection(r);
    html += ErrorSection(r);
    if (r.unreadable > 0)
        html += Note(QStringLiteral("历史库中有 %1 条记录无法完整读取, 只列入了能读出的部分")
                         .arg(r.unreadable));
    html += QStringLiteral("<p><b>%1</b></p>\n").arg(r.verdictLine().toHtmlEscaped());
    return html + QStringLiteral("</body></html>\n");
}

// Draws the plots through a widget, and Qt allows widgets only on the application's main thread.
// This holds for all the functions below that paint or save a report.
void SetUpServiceReportDocument(const ServiceReport& report, QTextDocument& document) {
    QFont font;
    font.setFamilies(kFontFamilies);
    font.setPointSizeF(9);
    document.setDefaultFont(font);
    document.setDefaultStyleSheet(QStringLiteral(
        "h1 { font-size: 18pt; } h2 { font-size: 12pt; } th { background: #e8e8e8; }"));
    // One plot drawn after the other on the same widget: a report of many runs costs one.
    std::unique_ptr<PlotView> plot = ReportRunPlot();
    for (std::size_t i = 0; i < report.enduranceRuns.size(); ++i) {
        const history::EnduranceRun& run = report.enduranceRuns[i].run;
        // Skipping leaves a gap in the names rather than moving the later ones up: if only the
        // second of three runs is empty, the resources are `qrd-run-1.png` and `qrd-run-3.png`,
        // just as the HTML asks for them.
        if (run.durations.empty()) continue;
        document.addResource(QTextDocument::ImageResource, QUrl(RunPlotResource(i)),
                             RunPlotImage(*plot, run));
    }
    // Comes last: the default style sheet applies only to HTML set after it, and the images named
    // in the HTML are by now in the document.
    document.setHtml(ServiceReportHtml(report));
}

void PaintServiceReport(const ServiceReport& report, QPagedPaintDevice& device) {
    QTextDocument document;
    SetUpServiceReportDocument(report, document);
    // The document has no page size of its own, so print() breaks it into pages to suit the
    // device. The same report may take a different number of pages on a printer than in the PDF.
    document.print(&device);
}

QByteArray ServiceReportPdf(const ServiceReport& report) {
    QByteArray bytes;
    {
        // The inner scope ends the writer first and the buffer second, both before `bytes` is
        // returned, so nothing still writes to the array when the caller gets it.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setCreator(QStringLiteral("qrdtool"));
        writer.setTitle(QStringLiteral("服务报告 ") + ReportText(report.serial, 80));
        writer.setResolution(300);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm),
                                         QPageLayout::Millimeter));
        PaintServiceReport(report, writer);
    }
    return bytes;
}

std::optional<QString> SaveServiceReport(const ServiceReport& report, const QString& path) {
    // The PDF is complete in memory before SaveWholeFile is called. An empty result means success
    // here; a value is the reason for the failure.
    if (const auto failure = SaveWholeFile(path, ServiceReportPdf(report))) return failure->reason;
    return std::nullopt;
}

QString ServiceReportFileName(const QString& serial) {
    QString name = serial.left(80);
    // Letters and digits of any script stay, as do `-` and `_`; any other character becomes `_`,
    // so `AB/12 3` gives `AB_12_3`. The serial is cut to 80 characters first, and as each is
    // replaced by exactly one, the length stays within that.
    for (QChar& ch : name)
        if (!ch.isLetterOrNumber() && ch != u'-' && ch != u'_') ch = u'_';
    return QStringLiteral("服务报告-") + name + QStringLiteral(".pdf");
}

}  // namespace qrd::fleet
