/*
 * Finds the manual page and anchor for a window or a message box. HelpTopicForWindow goes by
 * object name: first the tab in front, for windows listed with tabs, then the window as a whole,
 * then the index page. HelpTopicForMessage goes by the title and text of the box and may find
 * nothing; HelpUrl turns a topic into a resource URL. The table keys must equal names and texts
 * set elsewhere, so a caption or message changed there loses its topic until the table follows.
 */
#include "helptopics.h"

#include <QTabWidget>
#include <QWidget>
#include <span>

#include "linktexts.h"
#include "replytexts.h"

namespace qrd {

namespace {

struct WindowTopic {
    const char* key;  // a window's objectName, a page's caption or a box's text
    const char* page;
    const char* anchor;
};

// These keys are compared as Latin-1, whereas the tables keyed by a caption or a box's text are
// read as UTF-8. ReaderMain and HistoryWindow also have paged entries; their rows here apply when
// no tab caption matches.
constexpr WindowTopic kWindowTopics[] = {
    {"ReaderMain", "main-window.md", ""},
    {"comportset", "serial-port.md", "dialog"},
    {"ResetOptionForm", "reader.md", "reset-option"},
    {"SensorStateForm", "reader.md", "sensor-state"},
    {"ConfigForm", "reader.md", "config"},
    {"ReadSn", "reader.md", "read-sn"},
    {"WriteSn", "reader.md", "write-sn"},
    {"EEMAIN", "eeprom.md", ""},
    {"CPUCARD", "ic-card.md", "cpu-card"},
    {"SimCard", "ic-card.md", "sam-card"},
    {"PopOptionForm", "continuous-test.md", ""},
    {"SequenceWindow", "sequence.md", ""},
    {"TraceWindow", "trace.md", ""},
    {"HistoryWindow", "history.md", ""},
    {"RackWindow", "rack.md", ""},
};

// The main window's pages by their tab's caption.
constexpr WindowTopic kMainPages[] = {
    {"RF卡", "rf-card.md", ""},
    {"IC 卡", "ic-card.md", ""},
    {"扩展功能", "reader.md", "records"},
    {"通讯监视器", "main-window.md", "monitor"},
};

// The history window's pages other than the readers' one, by their tab's caption.
constexpr WindowTopic kHistoryPages[] = {
    {"机群总览", "fleet.md", ""},
};

// The windows whose help is that of the page in front: the window, its tabs, their topics.
struct PagedWindow {
    const char* window;
    // The objectName of the QTabWidget, which may sit at any depth below the window.
    const char* tabs;
    // A view, not a copy: it must refer to a table with static lifetime, as the ones above have.
    std::span<const WindowTopic> pages;
};

constexpr PagedWindow kPagedWindows[] = {
    {"ReaderMain", "SSTab1", kMainPages},
    {"HistoryWindow", "HistoryPages", kHistoryPages},
};

// The port dialog's own boxes; their texts are the dialog's.
constexpr WindowTopic kPortBoxes[] = {
    {"无效的串口！", "troubleshooting.md", "invalid-port"},
    {"无效的波特率设置！", "troubleshooting.md", "invalid-baud"},
    {"无效的串口选择,请选取有效串口！", "troubleshooting.md", "no-such-port"},
    {"该串口己被其它设备占用,请选择其它串口！", "troubleshooting.md", "port-in-use"},
};

HelpTopic Topic(const WindowTopic& entry) {
    return {QString::fromLatin1(entry.page), QString::fromLatin1(entry.anchor)};
}

const QString kTroubleshooting = QStringLiteral("troubleshooting.md");

}  // namespace

const QStringList& ManualPages() {
    // Holds all the pages the tables above name, besides index.md and card-files.md, so a page
    // newly named in a table belongs here too.
    static const QStringList pages = {
        QStringLiteral("index.md"),           QStringLiteral("serial-port.md"),
        QStringLiteral("main-window.md"),     QStringLiteral("reader.md"),
        QStringLiteral("eeprom.md"),          QStringLiteral("ic-card.md"),
        QStringLiteral("rf-card.md"),         QStringLiteral("card-files.md"),
        QStringLiteral("continuous-test.md"), QStringLiteral("sequence.md"),
        QStringLiteral("trace.md"),           QStringLiteral("history.md"),
        QStringLiteral("fleet.md"),           QStringLiteral("rack.md"),
        QStringLiteral("troubleshooting.md"),
    };
    return pages;
}

QUrl HelpUrl(const HelpTopic& topic) {
    QUrl url(QStringLiteral("qrc:/help/manual/") + topic.page);
    // An anchor of "config" on reader.md ends the URL in "reader.md#config". An empty one is
    // skipped, since setting an empty, non-null fragment would leave a bare "#".
    if (!topic.anchor.isEmpty()) url.setFragment(topic.anchor);
    return url;
}

HelpTopic HelpTopicForWindow(const QWidget& widget) {
    // The widget may be any child, such as the one with the focus; the tables know only the names
    // of top-level windows.
    const QWidget* window = widget.window();
    const QString name = window->objectName();
    for (const auto& paged : kPagedWindows) {
        if (name != QLatin1String(paged.window)) continue;
        if (const auto* tabs = window->findChild<QTabWidget*>(QLatin1String(paged.tabs))) {
            // With no tab present the index is -1 and the caption empty, which matches no entry.
            const QString caption = tabs->tabText(tabs->currentIndex());
            for (const auto& entry : paged.pages)
                if (caption == QString::fromUtf8(entry.key)) return Topic(entry);
        }
    }
    // Also reached from a paged window whose front tab has no entry, so such a tab in
    // HistoryWindow leads to history.md.
    for (const auto& entry : kWindowTopics)
        if (name == QLatin1String(entry.key)) return Topic(entry);
    return {QStringLiteral("index.md"), {}};
}

std::optional<HelpTopic> HelpTopicForMessage(const QString& title, const QString& text) {
    const QString negative = QStringLiteral("Negative response:");
    // The title decides first, whatever the text says. For "Negative response: 30" the code is
    // "30" after trimming; if it has a description the anchor is "n30", otherwise the general
    // "negative".
    if (title.startsWith(negative)) {
        const QString code = title.mid(negative.size()).trimmed();
        if (NegativeReplyDescription(code)) return HelpTopic{kTroubleshooting, u'n' + code};
        return HelpTopic{kTroubleshooting, QStringLiteral("negative")};
    }
    if (text == text::kCommunicationError)
        return HelpTopic{kTroubleshooting, QStringLiteral("comm-error")};
    if (text == text::kDataError) return HelpTopic{kTroubleshooting, QStringLiteral("data-error")};
    if (text == text::kTimeout) return HelpTopic{kTroubleshooting, QStringLiteral("timeout")};
    if (text == text::kPortNotOpen)
        return HelpTopic{kTroubleshooting, QStringLiteral("port-not-open")};
    for (const auto& entry : kPortBoxes)
        if (text == QString::fromUtf8(entry.key)) return Topic(entry);
    // Only the beginning is compared from here on, so the rest of the message may vary. Coming
    // after the exact comparisons, these tests cannot take a message that has a topic of its own.
    if (text.startsWith(QStringLiteral("无法打开串口：")))
        return HelpTopic{kTroubleshooting, QStringLiteral("open-failed")};
    if (text.startsWith(QStringLiteral("通信错误！")))
        return HelpTopic{kTroubleshooting, QStringLiteral("probe-failed")};
    return std::nullopt;
}

}  // namespace qrd
