// Every display of a reply, fed a reply TEXT the input makes. Byte 0 picks the display, the
// rest is the TEXT. The displays are the main window's buttons (and, for a button that opens a
// window, each button of that window) answered by a reader that sends that TEXT to every
// frame, plus the text tables on their own. A display may refuse a reply; it must not read past
// it, throw anything but the data error, or leave the log line open after an exchange.
//
// FUZZ_DISPLAYS_CHECK=1 checks the target itself, at many times the cost: after each input every
// window is back as it started, and a press in a kept window shows what the same press shows
// in the window the program builds anew.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextDocument>
#include <QTextEdit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "bytes.h"
#include "commandcontext.h"
#include "configtexts.h"
#include "contactapdu.h"
#include "contacttexts.h"
#include "cpucard.h"
#include "eemain.h"
#include "eepromparams.h"
#include "exchangetrace.h"
#include "fakeport.h"
#include "frame.h"
#include "fuzzcheck.h"
#include "hex.h"
#include "logview.h"
#include "manualclock.h"
#include "memorycards.h"
#include "readermain.h"
#include "recordingprompter.h"
#include "replytexts.h"
#include "rfpage.h"
#include "simcard.h"
#include "statustexts.h"
#include "toolwindow.h"
#include "tracewindow.h"

using namespace qrd;
using namespace qrd::test;

namespace {

// What the handlers show when something other than bad data escaped them.
const QString kDefectText = QStringLiteral("程序内部错误，命令已中止。");

// Buttons that would take the window away from the reader the input plays: the port dialog
// and port closing (the port must stay open), and leaving the program. The continuous test
// writes its own log file and its exchange has a target of its own (fuzz_exchange).
const char* const kLeftOut[] = {"IROpencom", "IRCLOSECOM", "EXITGRM", "OpenTestFormBtn"};

// The trace window shows the exchanges made so far, and the trace is emptied after each input:
// its button is pressed after one exchange answered by the input's TEXT, which it then shows.
const QString kTraceButton = QStringLiteral("TraceSDTDText");
const QString kTraceFeed = QStringLiteral("CardStatusBtn");
const QString kTraceFilter = QStringLiteral("TraceCommandFilter");

// The reply as an exchange hands it over: TEXT, ETX and BCC.
Reply AsReply(const QByteArray& text) {
    return Reply(ReplyFrame(text).mid(kHeaderSize));
}

int TextEnd(const Reply& reply) {
    return std::max(reply.lastTextIndex() + 1, 0);
}

// The text tables and the readings of a reply, each checked against the bytes it was given.
const std::vector<std::function<void(const QByteArray&)>>& TableDisplays() {
    static const std::vector<std::function<void(const QByteArray&)>> displays = {
        [](const QByteArray& t) {
            const Reply r = AsReply(t);
            CardStatusLines(r.status(0), r.status(1), r.status(2));
            for (char c : t) SensorStateText(std::uint8_t(c));
        },
        [](const QByteArray& t) { ConfigLines(t); },
        [](const QByteArray& t) {
            const auto updates = eeprom::DecodeParameters(t);
            for (int i = 0; i < eeprom::kListCount; ++i) {
                const auto& entry = updates[std::size_t(i)].entry;
                FUZZ_CHECK(!entry ||
                           (*entry >= 0 &&
                            std::size_t(*entry) < eeprom::ParameterLists()[i].entries.size()));
            }
        },
        [](const QByteArray& t) {
            // Card data ends before the status word and never takes the ETX or BCC.
            const Reply r = AsReply(t);
            const QByteArray data = CardData(r);
            FUZZ_CHECK(data.isEmpty() || (6 + data.size() + 2 == TextEnd(r) &&
                                          r.bytes().mid(6, data.size()) == data));
            FUZZ_CHECK(StatusWordDigits(r).size() == 4);
        },
        [](const QByteArray& t) {
            ContactCardFromCode(QString::fromLatin1(t));
            Sle44ResetMessage(t);
            for (char c : t.left(4)) {
                Sle44StateMessage(std::uint8_t(c));
                I2cStateMessage(std::uint8_t(c));
            }
        },
        [](const QByteArray& t) {
            const Reply r = AsReply(t);
            for (int i = -1; i <= r.count(); ++i) {
                const auto byte = r.textByte(i);
                FUZZ_CHECK(byte.has_value() == (i >= 0 && i < TextEnd(r)));
                FUZZ_CHECK(!byte || *byte == std::uint8_t(t[i]));
            }
            FUZZ_CHECK(BytesToHex(t).size() == 2 * t.size());
            EmvRefusalText(r);
            ChipStateLine(r);
        },
        [](const QByteArray& t) {
            const Reply r = AsReply(t);
            FUZZ_CHECK(StatusWordDigits(r).size() == 4);
            RfCardSucceeded(r);
            RfCardCode(r);
            // Card data is whole and stands in the TEXT, or is not handed out.
            for (int size : {0, 1, 4, 7, 10, 16}) {
                const auto data = RfCardData(r, size);
                if (!data) continue;
                FUZZ_CHECK(data->size() == size);
                FUZZ_CHECK(t.contains(*data));
            }
        },
    };
    return displays;
}

// What the handlers may change in a window: texts, choices, ticks, the page shown, whether a
// control is enabled or hidden. Taken once after the window is built and put back before each
// input, so that an input is shown by the window it would meet first, whatever came before,
// and what a handler leaves behind costs nothing to the next input. Reading every field back
// would cost more than most presses; a field is read only after its change signal came, and
// what has no such signal (a label's text, enabled, hidden) is compared every time.
class WindowState {
  public:
    explicit WindowState(QWidget& root) {
        for (QWidget* w : root.findChildren<QWidget*>()) take(w);
    }
    ~WindowState() {
        for (const QMetaObject::Connection& c : connections_) QObject::disconnect(c);
    }
    WindowState(const WindowState&) = delete;
    WindowState& operator=(const WindowState&) = delete;

    void restore() {
        for (const Saved& s : saved_) {
            QWidget* w = s.widget;
            if (!w) continue;
            if (w->testAttribute(Qt::WA_ForceDisabled) != s.disabled) w->setEnabled(!s.disabled);
            if (w->isHidden() != s.hidden) w->setHidden(s.hidden);
            if (s.kind == Kind::Label) {
                if (auto* l = static_cast<QLabel*>(w); l->text() != s.text) l->setText(s.text);
            }
        }
        // Putting a field back sends its change signal too; that is no change to come back to.
        // A window's fields come in the order they were built, a list before its own line.
        restoring_ = true;
        std::ranges::sort(changed_);
        for (const std::size_t i : changed_) {
            changedFlags_[i] = false;
            restoreValue(saved_[i]);
        }
        changed_.clear();
        restoring_ = false;
    }

  private:
    enum class Kind {
        LineEdit,
        PlainText,
        RichText,
        Label,
        Combo,
        Check,
        Spin,
        Tabs,
        Stack,
        Other
    };
    struct Saved {
        QPointer<QWidget> widget;
        Kind kind;
        QString text;
        int number;
        bool disabled;
        bool hidden;
    };

    static void restoreValue(const Saved& s) {
        QWidget* w = s.widget;
        if (!w) return;
        switch (s.kind) {
            case Kind::LineEdit:
                if (auto* e = static_cast<QLineEdit*>(w); e->text() != s.text) e->setText(s.text);
                break;
            case Kind::PlainText:
                if (auto* e = static_cast<QPlainTextEdit*>(w); e->toPlainText() != s.text)
                    e->setPlainText(s.text);
                break;
            case Kind::RichText:
                if (auto* e = static_cast<QTextEdit*>(w); e->toPlainText() != s.text)
                    e->setPlainText(s.text);
                break;
            case Kind::Combo:
                if (auto* c = static_cast<QComboBox*>(w);
                    c->currentIndex() != s.number && s.number < c->count())
                    c->setCurrentIndex(s.number);
                break;
            case Kind::Check:
                if (auto* b = static_cast<QAbstractButton*>(w); b->isChecked() != bool(s.number))
                    b->setChecked(bool(s.number));
                break;
            case Kind::Spin:
                if (auto* b = static_cast<QSpinBox*>(w); b->value() != s.number)
                    b->setValue(s.number);
                break;
            case Kind::Tabs:
                if (auto* t = static_cast<QTabWidget*>(w); t->currentIndex() != s.number)
                    t->setCurrentIndex(s.number);
                break;
            case Kind::Stack:
                if (auto* t = static_cast<QStackedWidget*>(w); t->currentIndex() != s.number)
                    t->setCurrentIndex(s.number);
                break;
            case Kind::Label:
            case Kind::Other:
                break;
        }
    }

    // Notes the field as changed when `signal` of `sender` comes.
    template <typename Sender, typename Signal>
    void follow(Sender* sender, Signal signal) {
        const std::size_t index = saved_.size();
        connections_.push_back(QObject::connect(sender, signal, [this, index] {
            if (restoring_ || changedFlags_[index]) return;
            changedFlags_[index] = true;
            changed_.push_back(index);
        }));
    }

    void take(QWidget* w) {
        Saved s{w, Kind::Other, {}, 0, w->testAttribute(Qt::WA_ForceDisabled), w->isHidden()};
        if (auto* e = qobject_cast<QLineEdit*>(w)) {
            // A spin box's own line is put back through the spin box.
            if (!qobject_cast<QSpinBox*>(w->parentWidget())) {
                s = {w, Kind::LineEdit, e->text(), 0, s.disabled, s.hidden};
                follow(e, &QLineEdit::textChanged);
            }
        } else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) {
            s.kind = Kind::PlainText;
            s.text = p->toPlainText();
            follow(p, &QPlainTextEdit::textChanged);
        } else if (auto* r = qobject_cast<QTextEdit*>(w)) {
            s.kind = Kind::RichText;
            s.text = r->toPlainText();
            follow(r, &QTextEdit::textChanged);
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            s.kind = Kind::Label;
            s.text = l->text();
        } else if (auto* c = qobject_cast<QComboBox*>(w)) {
            s.kind = Kind::Combo;
            s.number = c->currentIndex();
            follow(c, &QComboBox::currentIndexChanged);
        } else if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->isCheckable()) {
            s.kind = Kind::Check;
            s.number = b->isChecked();
            follow(b, &QAbstractButton::toggled);
        } else if (auto* n = qobject_cast<QSpinBox*>(w)) {
            s.kind = Kind::Spin;
            s.number = n->value();
            follow(n, &QSpinBox::valueChanged);
        } else if (auto* t = qobject_cast<QTabWidget*>(w)) {
            s.kind = Kind::Tabs;
            s.number = t->currentIndex();
            follow(t, &QTabWidget::currentChanged);
        } else if (auto* k = qobject_cast<QStackedWidget*>(w)) {
            s.kind = Kind::Stack;
            s.number = k->currentIndex();
            follow(k, &QStackedWidget::currentChanged);
        }
        saved_.push_back(std::move(s));
        changedFlags_.push_back(false);
    }

    std::vector<Saved> saved_;
    std::vector<char> changedFlags_;  // by index of saved_
    std::vector<std::size_t> changed_;
    std::vector<QMetaObject::Connection> connections_;
    bool restoring_ = false;
};

// What a window shows, control by control (class, name, enabled, shown, value), for telling
// two windows apart; the controls in the order given (a page brought to the front moves in
// the list of its parent's children), and how many there are.
using Controls = std::vector<QPointer<QWidget>>;

Controls ControlsOf(const QWidget& root) {
    const QList<QWidget*> all = root.findChildren<QWidget*>();
    return Controls(all.begin(), all.end());
}

QStringList Snapshot(const QWidget& root, const Controls& controls) {
    QStringList lines{QString::number(root.findChildren<QWidget*>().size())};
    for (const QWidget* w : controls) {
        if (!w) {
            lines << QStringLiteral("gone");
            continue;
        }
        QString value;
        if (auto* e = qobject_cast<const QLineEdit*>(w))
            value = e->text();
        else if (auto* p = qobject_cast<const QPlainTextEdit*>(w))
            value = p->toPlainText();
        else if (auto* r = qobject_cast<const QTextEdit*>(w))
            value = r->toPlainText();
        else if (auto* l = qobject_cast<const QLabel*>(w))
            value = l->text();
        else if (auto* c = qobject_cast<const QComboBox*>(w))
            // The trace window's list of commands keeps every command it has seen, and only
            // the choice in it (left at all commands) decides what the window shows.
            value = QStringLiteral("%1/%2 %3")
                        .arg(c->currentIndex())
                        .arg(w->objectName() == kTraceFilter ? 0 : c->count())
                        .arg(c->currentText());
        else if (auto* b = qobject_cast<const QAbstractButton*>(w))
            value = QString::number(b->isChecked());
        else if (auto* n = qobject_cast<const QSpinBox*>(w))
            value = QString::number(n->value());
        else if (auto* t = qobject_cast<const QTabWidget*>(w))
            value = QString::number(t->currentIndex());
        else if (auto* k = qobject_cast<const QStackedWidget*>(w))
            value = QString::number(k->currentIndex());
        lines << QStringLiteral("%1 %2 %3%4 %5")
                     .arg(QLatin1String(w->metaObject()->className()), w->objectName())
                     .arg(int(w->isEnabledTo(&root)))
                     .arg(int(w->isVisibleTo(&root)))
                     .arg(value);
    }
    return lines;
}

QStringList Snapshot(const QWidget& root) {
    return Snapshot(root, ControlsOf(root));
}

// A window a button opens that is kept, one for the process, instead of the one the program
// builds for each press: building it costs many times what a press in it does. It is built as
// the program builds it, with the main window's context, and put back to its start after each
// input like the main window.
struct KeptWindow {
    std::unique_ptr<QDialog> dialog;
    std::unique_ptr<WindowState> start;
};

using WindowMaker = std::unique_ptr<QDialog> (*)(const CommandContext&);
const std::pair<const char*, WindowMaker> kKeptWindows[] = {
    {"EEMAIN",
     [](const CommandContext& c) -> std::unique_ptr<QDialog> {
         return std::make_unique<EEMAIN>(c);
     }},
    {"CPUCARD",
     [](const CommandContext& c) -> std::unique_ptr<QDialog> {
         return std::make_unique<CPUCARD>(c);
     }},
    {"SimCard",
     [](const CommandContext& c) -> std::unique_ptr<QDialog> {
         return std::make_unique<SimCard>(c);
     }},
};

// One button of the main window, and the button clicked in the window it opens.
struct ButtonDisplay {
    QString button;
    QString inner;   // empty: the button opens no window
    QString window;  // the objectName of the window it opens
    std::string where;
    QPointer<QAbstractButton> pressed;       // the main window's button
    QPointer<QAbstractButton> feed;          // pressed first, for the trace
    KeptWindow* kept = nullptr;              // the window kept for it, if any
    QPointer<QAbstractButton> pressedInner;  // the button of the kept window
};

// What a press did, as the checks and a user see it.
struct Outcome {
    std::vector<QString> prompts;
    std::vector<QByteArray> writes;
    QString log;
    QStringList window;

    bool operator==(const Outcome&) const = default;
};

void PrintDifferences(const char* what, const QStringList& expected, const QStringList& actual) {
    for (qsizetype i = 0; i < std::max(expected.size(), actual.size()); ++i) {
        const QString x = i < expected.size() ? expected[i] : QString();
        const QString y = i < actual.size() ? actual[i] : QString();
        if (x != y)
            std::fprintf(stderr, "%s %lld: expected \"%s\", got \"%s\"\n", what, qlonglong(i),
                         qPrintable(x), qPrintable(y));
    }
}

// Where a press in a kept window showed other than in a window built anew.
void Explain(const Outcome& fresh, const Outcome& kept) {
    PrintDifferences("prompt", QStringList(fresh.prompts.begin(), fresh.prompts.end()),
                     QStringList(kept.prompts.begin(), kept.prompts.end()));
    QStringList freshWrites, keptWrites;
    for (const QByteArray& w : fresh.writes) freshWrites << QString::fromLatin1(w.toHex());
    for (const QByteArray& w : kept.writes) keptWrites << QString::fromLatin1(w.toHex());
    PrintDifferences("write", freshWrites, keptWrites);
    PrintDifferences("log", fresh.log.split(QStringLiteral("\r\n")),
                     kept.log.split(QStringLiteral("\r\n")));
    PrintDifferences("control", fresh.window, kept.window);
}

class World {
  public:
    World() : app_(argc_, argv_), port_(clock_) {
        window_ = std::make_unique<ReaderMain>(port_, clock_, prompter_);
        AttachEveryFeature(*window_);
        window_->session().link().setPortOpen(true);
        window_->setServiceMode(true);
        // Never shown, as `--run` builds it: the handlers that let events through (a whole-card
        // read after each sector) would otherwise repaint the window many times an input.
        port_.onWrite = [this](const QByteArray& bytes) {
            if (bytes.size() < 5 || std::uint8_t(bytes[0]) != kStx) return;
            port_.arrive(1, QByteArray(1, char(kAck)));
            port_.arrive(2, ReplyFrame(text_));
        };
        findButtons();
        // Back to where the window started: the search above clicked every button once.
        settle();
        start_ = std::make_unique<WindowState>(*window_);
        keepWindows();
        checking_ = !qEnvironmentVariableIsEmpty("FUZZ_DISPLAYS_CHECK");
        if (checking_) {
            roots_.push_back(window_.get());
            for (const KeptWindow& k : kept_) roots_.push_back(k.dialog.get());
            for (const QWidget* root : roots_) {
                startControls_.push_back(ControlsOf(*root));
                startShown_.push_back(Snapshot(*root, startControls_.back()));
            }
        }
    }

    std::size_t count() const { return TableDisplays().size() + buttons_.size(); }

    // What each value of the first byte (modulo the count) picks.
    void list() const {
        for (std::size_t i = 0; i < count(); ++i) {
            if (i < TableDisplays().size()) {
                std::fprintf(stderr, "%3zu text table %zu\n", i, i);
            } else {
                const ButtonDisplay& d = buttons_[i - TableDisplays().size()];
                std::fprintf(stderr, "%3zu %s%s\n", i, d.where.c_str(), d.kept ? " (kept)" : "");
            }
        }
    }

    void show(std::size_t index, const QByteArray& text) {
        if (index < TableDisplays().size()) {
            TableDisplays()[index](text);
            return;
        }
        const ButtonDisplay& d = buttons_[index - TableDisplays().size()];
        text_ = text;
        const Outcome outcome = press(d, d.kept != nullptr);
        reset();
        if (d.kept && checking_) {
            // The same press in the window the program builds anew must show the same.
            const Outcome fresh = press(d, false);
            reset();
            if (fresh != outcome) Explain(fresh, outcome);
            FUZZ_CHECK_AT(fresh == outcome, d.where.c_str());
        }
    }

  private:
    Outcome press(const ButtonDisplay& d, bool inKept) {
        prompter_.reset();
        port_.writes.clear();
        Outcome outcome;
        if (inKept) {
            if (d.pressedInner) d.pressedInner->click();
            if (checking_) outcome.window = Snapshot(*d.kept->dialog);
        } else {
            if (!d.inner.isEmpty()) {
                prompter_.dialogHandlers.push_back([&](QDialog& dialog) {
                    if (auto* b = dialog.findChild<QAbstractButton*>(d.inner)) b->click();
                    if (checking_) outcome.window = Snapshot(dialog);
                });
            }
            if (d.feed) d.feed->click();
            if (d.pressed) d.pressed->click();
        }
        const bool exchanged = !port_.writes.empty();
        for (const Prompt& p : prompter_.prompts)
            FUZZ_CHECK_AT(p.text != kDefectText, d.where.c_str());
        if (exchanged)
            FUZZ_CHECK_AT(window_->logView().text().endsWith(QStringLiteral("\r\n")),
                          d.where.c_str());
        if (checking_) {
            for (const Prompt& p : prompter_.prompts) outcome.prompts.push_back(p.title + p.text);
            outcome.writes = port_.writes;
            outcome.log = window_->logView().text();
        }
        return outcome;
    }

    // Windows the handlers opened and closed are gone and the calls they posted to each other
    // are made (paint requests are left: they cost most and show nothing a check looks at); the
    // trace window a button opened is closed again, the trace and the log are empty, as at the
    // start.
    void settle() {
        if (TraceWindow* trace = window_->traceWindow(); trace && trace->isVisible()) trace->hide();
        // Emptying what is empty already costs a press's worth of signals and text layout.
        if (ExchangeTrace& trace = window_->session().trace(); !trace.empty()) trace.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (LogView& log = window_->logView(); !log.document()->isEmpty()) log.clear();
    }

    void reset() {
        settle();
        start_->restore();
        for (const KeptWindow& k : kept_) k.start->restore();
        if (!checking_) return;
        // Every window is back as it started, as far as anyone can see.
        for (std::size_t i = 0; i < roots_.size(); ++i) {
            const QStringList shown = Snapshot(*roots_[i], startControls_[i]);
            if (shown == startShown_[i]) continue;
            PrintDifferences("after reset", startShown_[i], shown);
            FUZZ_CHECK_AT(shown == startShown_[i], "reset");
        }
    }

    // Every named push button, and for one that opens a window, every named push button there.
    void findButtons() {
        window_->buildAllPages();
        text_ = QByteArrayLiteral("P00000");
        for (QPushButton* b : window_->findChildren<QPushButton*>()) {
            const QString name = b->objectName();
            if (name.isEmpty() || std::ranges::count(kLeftOut, name.toStdString()) > 0) continue;
            QStringList inner;
            QString window;
            prompter_.reset();
            prompter_.dialogHandlers.push_back([&](QDialog& dialog) {
                window = dialog.objectName();
                for (QPushButton* in : dialog.findChildren<QPushButton*>())
                    if (!in->objectName().isEmpty()) inner << in->objectName();
            });
            b->click();
            QAbstractButton* feed =
                name == kTraceButton ? window_->findChild<QAbstractButton*>(kTraceFeed) : nullptr;
            if (inner.isEmpty()) inner << QString();
            for (const QString& in : inner) {
                std::string where = (name + QLatin1Char(' ') + in).trimmed().toStdString();
                buttons_.push_back({name, in, window, std::move(where), b, feed, nullptr, nullptr});
            }
        }
    }

    // Built after the main window's start is taken: a kept window is the main window's child,
    // as the program's are while open, but is put back on its own.
    void keepWindows() {
        kept_.reserve(std::size(kKeptWindows));
        for (const auto& [name, make] : kKeptWindows) {
            KeptWindow* kept = nullptr;
            for (ButtonDisplay& d : buttons_) {
                if (d.window != QLatin1String(name) || d.inner.isEmpty()) continue;
                if (!kept) {
                    std::unique_ptr<QDialog> dialog = make(window_->context());
                    // Laid out once as opening it does, so that what depends on its size (the
                    // scroll buttons of a tab bar) is as in the window the program opens.
                    dialog->show();
                    dialog->hide();
                    auto start = std::make_unique<WindowState>(*dialog);
                    kept = &kept_.emplace_back(KeptWindow{std::move(dialog), std::move(start)});
                }
                d.kept = kept;
                d.pressedInner = kept->dialog->findChild<QAbstractButton*>(d.inner);
            }
        }
    }

    int argc_ = 1;
    char arg0_[16] = "fuzz_displays";
    char* argv_[2] = {arg0_, nullptr};
    QApplication app_;
    ManualClock clock_;
    FakePort port_;
    RecordingPrompter prompter_;
    std::unique_ptr<ReaderMain> window_;
    QByteArray text_;
    std::vector<ButtonDisplay> buttons_;
    std::unique_ptr<WindowState> start_;
    std::vector<KeptWindow> kept_;
    bool checking_ = false;
    // The main window, then each kept one: its controls and what they showed at the start.
    std::vector<const QWidget*> roots_;
    std::vector<Controls> startControls_;
    std::vector<QStringList> startShown_;
};

World& TheWorld() {
    static World* world = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        return new World;
    }();
    return *world;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::fprintf(stderr, "fuzz_displays: %zu displays\n", TheWorld().count());
    if (!qEnvironmentVariableIsEmpty("FUZZ_DISPLAYS_LIST")) TheWorld().list();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    World& world = TheWorld();
    const QByteArray text(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    world.show(data[0] % world.count(), text);
    return 0;
}
