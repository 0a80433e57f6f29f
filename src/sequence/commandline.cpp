/*
 * Runs a sequence file against a reader from the command line, through the program's own main
 * window, built but never shown. RunCommandLine hands the arguments to ListControls, which prints
 * what a sequence can name, or to Run. Run parses them, checks report paths, file and controls
 * while the port is still closed, then opens it, lets SequenceRun drive the Replayer and writes
 * the reports. CheckRunFile makes the checks on the file alone. Failures travel as optional
 * messages, which Run prints to stderr and turns into an exit code.
 */
#include "commandline.h"

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>

#include "clock.h"
#include "comportset.h"
#include "controls.h"
#include "portnames.h"
#include "progress.h"
#include "readermain.h"
#include "report.h"
#include "runhistory.h"
#include "sequencerun.h"
#include "systemserialport.h"

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#include <QSocketNotifier>
#endif

namespace qrd::seq {

namespace {

constexpr int kExitPassed = 0;
constexpr int kExitFailed = 1;
// Run also gives this when a report cannot be written at the end, and that outranks the verdict: a
// run whose steps all passed still returns 2.
constexpr int kExitError = 2;

// Kept as UTF-8 bytes, so whoever prints it goes through QString::fromUtf8. The speeds stand here
// and again in Parse's message for --speed; a change to one needs the other.
const char kUsage[] =
    "用法: qrdtool --run FILE --port NAME [--speed BAUD] [--address N] [--repeat N]\n"
    "                [--keep-going] [--junit PATH] [--csv PATH] [--report-dir DIR]\n"
    "                [--progress]\n"
    "      qrdtool --list-controls\n"
    "NAME: 串口设置中的 COMn, 或设备路径; BAUD: 9600, 19200, 38400, 57600 或 115200;\n"
    "PATH 为 - 时报告写到标准输出。--report-dir: 报告以序列号和开始时间命名, 写到 DIR;\n"
    "--progress: 标准输出逐行写出运行进度 (JSON, 见 docs/rack.md)。\n";

// Writes UTF-8 whatever the locale, by byte count rather than as a format string, so a % in a
// caption or file name stays as it is. The flush gets each line out at once, since stdout to a
// pipe is otherwise held back in a buffer.
void Print(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

void Complain(const QString& message) {
    Print(stderr, QStringLiteral("qrdtool: ") + message + u'\n');
}

int UsageError(const QString& message) {
    Complain(message);
    Print(stderr, QString::fromUtf8(kUsage));
    return kExitError;
}

// Nothing here may show a box: a run without a window refuses every question, file and window
// that reaches the program's own prompter (the replay answers what the sequence asks for).
class SilentPrompter final : public Prompter {
  public:
    PromptAnswer message(PromptIcon, const QString&, const QString&,
                         PromptButtons buttons) override {
        return buttons == PromptButtons::YesNo ? PromptAnswer::No : PromptAnswer::Cancel;
    }
    std::optional<QString> saveFileName(const FileDialogOptions&) override { return std::nullopt; }
    std::optional<QString> openFileName(const FileDialogOptions&) override { return std::nullopt; }
    int execDialog(QDialog&) override { return 0; }
};

// The main window as the program builds it, never shown.
struct HeadlessWindow {
    // Attaching here means no caller can forget it. program.attach must hold a function, as
    // calling an empty std::function throws.
    explicit HeadlessWindow(const Program& program)
        : port(clock), tap(silent), window(port, clock, tap) {
        program.attach(window);
    }
    WindowTour windows(const Program& program) {
        if (!program.windows) return {};
        return [this, &program](const WindowVisit& visit) { program.windows(window, visit); };
    }
    // The order of these members matters, as later ones are built from earlier ones: the port from
    // the clock, the tap from the silent prompter, the window from port, clock and tap.
    // Destruction runs the other way, so the window goes while what it was given is still there.
    SteadyClock clock;
    SystemSerialPort port;
    SilentPrompter silent;
    SequencePrompter tap;
    ReaderMain window;
};

// The values here are what a run gets when an option is left out. An empty file or port is refused
// by Parse; an empty junit, csv or reportDir means that report was not asked for, and - as junit
// or csv means standard output.
struct RunArguments {
    QString file;
    QString port;
    std::int32_t speed = 9600;
    int address = 0;
    int repeat = 1;
    bool keepGoing = false;
    QString junit;
    QString csv;
    QString reportDir;
    bool progress = false;
};

std::optional<int> Integer(const QString& text, int min, int max) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < min || value > max) return std::nullopt;
    return value;
}

// The speeds the port dialog takes.
std::optional<std::int32_t> Speed(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok) return std::nullopt;
    // The number is rebuilt and given the unit before the lookup, so the spelling does not matter
    // and comportset decides which speeds count: 09600 is looked up as 9600位/秒.
    return comportset::BaudFromText(QString::number(value) + QStringLiteral("位/秒"));
}

// The error message, or nothing when the arguments make a run.
std::optional<QString> Parse(const QStringList& arguments, RunArguments& out) {
    bool run = false;
    QString firstOption;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& option = arguments[i];
        if (firstOption.isEmpty()) firstOption = option;
        if (option == u"--keep-going") {
            out.keepGoing = true;
            continue;
        }
        if (option == u"--progress") {
            out.progress = true;
            continue;
        }
        // Options that take a value. A name added here needs a branch of its own below, because
        // the last else stores whatever is left as the --csv path.
        static const QStringList valued = {
            QStringLiteral("--run"),     QStringLiteral("--port"),      QStringLiteral("--speed"),
            QStringLiteral("--address"), QStringLiteral("--repeat"),    QStringLiteral("--junit"),
            QStringLiteral("--csv"),     QStringLiteral("--report-dir")};
        if (!valued.contains(option)) return QStringLiteral("未知的选项 ") + Clipped(option);
        // An option where the value belongs: the value was left out.
        if (i + 1 >= arguments.size() || arguments[i + 1].startsWith(QLatin1String("--"))) {
            if (option == u"--run") return QStringLiteral("--run 后缺少序列文件");
            return option + QStringLiteral(" 后缺少值");
        }
        const QString value = arguments[++i];
        if (option == u"--run") {
            run = true;
            out.file = value;
        } else if (option == u"--port") {
            out.port = value;
        } else if (option == u"--speed") {
            const auto speed = Speed(value);
            if (!speed)
                return QStringLiteral(
                           "--speed 只取串口设置中的波特率 (9600, 19200, 38400, 57600, 115200), "
                           "不是 ") +
                       Clipped(value);
            out.speed = *speed;
        } else if (option == u"--address") {
            // The address list shows 0 to F; either spelling is taken.
            std::optional<int> address = Integer(value, 0, 15);
            // Only a single character is read as hex, so two digits stay decimal: A gives 10,
            // while 10 gives 10 and not 16. G fails both readings and is refused.
            if (!address && value.size() == 1) {
                bool ok = false;
                const int hex = value.toInt(&ok, 16);
                if (ok) address = hex;
            }
            if (!address)
                return QStringLiteral("--address 取 0 到 15 (或 0 到 F), 不是 ") + Clipped(value);
            out.address = *address;
        } else if (option == u"--repeat") {
            const auto repeat = Integer(value, 1, kMaxRepeat);
            if (!repeat)
                return QStringLiteral("--repeat 取 1 到 ") + QString::number(kMaxRepeat) +
                       QStringLiteral(" 的次数, 不是 ") + Clipped(value);
            out.repeat = *repeat;
        } else if (option == u"--junit") {
            out.junit = value;
        } else if (option == u"--report-dir") {
            out.reportDir = value;
        } else {
            out.csv = value;
        }
    }
    if (!run) return Clipped(firstOption) + QStringLiteral(" 只能与 --run 一起使用");
    if (out.file.isEmpty()) return QStringLiteral("--run 后缺少序列文件");
    if (out.port.isEmpty()) return QStringLiteral("需要 --port: 读卡器所在的串口");
    if (out.progress && (out.junit == u"-" || out.csv == u"-"))
        return QStringLiteral("--progress 时标准输出只写进度, 报告不能写到 -");
    return std::nullopt;
}

// COMn as the port dialog names it, or a device path.
QString DeviceOf(const QString& name) {
    // COM1 to COM99, in capitals or not, go through PortDeviceName. Anything else, COM0 and COM100
    // included, is passed on as a path, and whether it exists shows when the port is opened.
    static const QRegularExpression com(QStringLiteral("^COM([1-9][0-9]?)$"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = com.match(name);
    if (match.hasMatch()) return PortDeviceName(match.captured(1).toInt());
    return name;
}

// Ctrl+C, and SIGTERM as CI sends it at a time-out: the step under way ends, the reports of
// what ran are written. A second one ends the program at once.
constexpr int kStopSignals[] = {SIGINT, SIGTERM};

#ifdef Q_OS_UNIX
// Carries a signal into the event loop: the handler writes to end 1, and the notifier Run sets up
// on end 0 calls stop from ordinary code. Stopping the run inside the handler would be undefined,
// as a signal can land in the middle of anything.
int gInterruptPipe[2] = {-1, -1};
extern "C" void OnInterrupt(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(gInterruptPipe[1], &byte, 1);
    // write and signal may both be called from a handler. Putting the default action back here is
    // what makes a second signal end the program.
    for (const int signal : kStopSignals) std::signal(signal, SIG_DFL);
}
#else
volatile std::sig_atomic_t gInterrupted = 0;
extern "C" void OnInterrupt(int) {
    gInterrupted = 1;
}
#endif

QString StepLine(const ReportStep& step, bool severalRuns) {
    // A third step that took 1250 ms starts with three spaces and 3, then the verdict and 1.250
    // padded to seven places. The run number appears only when the caller says there are several
    // runs, and the difference gets an indented line of its own under a step that did not pass.
    QString line = QString::number(step.number).rightJustified(4) + QStringLiteral("  ") +
                   VerdictText(step.result.verdict) + QStringLiteral("  ") +
                   QString::number(double(step.result.ms) / 1000.0, 'f', 3).rightJustified(7) +
                   QStringLiteral(" s  ");
    if (severalRuns)
        line += QStringLiteral("第 ") + QString::number(step.run) + QStringLiteral(" 次  ");
    line += QStringLiteral("行 ") + QString::number(step.line) + QStringLiteral("  ") +
            step.action + u'\n';
    if (step.result.verdict != Verdict::Passed && !step.result.difference.isEmpty())
        line += QStringLiteral("        ") + step.result.difference + u'\n';
    return line;
}

// The reader's serial number and the start time name a run's reports, so a folder of a
// rack's runs sorts by reader; a name already there gets a number rather than be replaced.
QString ReportBaseName(const QString& folder, const QString& serial, const QDateTime& started) {
    QString safe;
    // Keeps ASCII letters, digits and the hyphen of the first 32 characters and turns the rest
    // into underscores, so a serial such as AB/12 becomes AB_12 and cannot add a folder to the
    // path.
    for (const QChar c : serial.left(32))
        safe += (c.isLetterOrNumber() && c.unicode() < 0x80) || c == u'-' ? c : QChar(u'_');
    if (safe.isEmpty()) safe = QStringLiteral("unknown");
    const QString stem =
        QDir(folder).filePath(safe + u'_' + started.toString(QStringLiteral("yyyyMMdd-HHmmss")));
    QString base = stem;
    // The XML and the CSV share one base, so a name counts as taken when either exists. The first
    // try has no number, then come -2, -3 and so on.
    for (int n = 2; QFileInfo::exists(base + QStringLiteral(".xml")) ||
                    QFileInfo::exists(base + QStringLiteral(".csv"));
         ++n)
        base = stem + u'-' + QString::number(n);
    return base;
}

int Run(const QStringList& arguments, const Program& program) {
    RunArguments args;
    if (std::optional<QString> error = Parse(arguments, args)) return UsageError(*error);
    // A report that cannot be written is found before the reader is driven, not after.
    for (const QString& path : {args.junit, args.csv}) {
        if (path.isEmpty()) continue;
        if (std::optional<QString> error = CheckReportPath(path)) {
            Complain(QStringLiteral("无法写报告 ") + *error);
            return kExitError;
        }
    }

    if (!args.reportDir.isEmpty()) {
        if (!QFileInfo(args.reportDir).isDir()) {
            Complain(QStringLiteral("报告文件夹 ") + Clipped(args.reportDir) +
                     QStringLiteral(" 不存在"));
            return kExitError;
        }
        if (std::optional<QString> error = CheckReportPath(
                QDir(args.reportDir).filePath(QStringLiteral(".qrdtool-report.xml")))) {
            Complain(QStringLiteral("无法写报告 ") + *error);
            return kExitError;
        }
    }

    const QString file = Clipped(args.file);
    QByteArray bytes;
    const auto loaded = LoadSequence(args.file, &bytes);
    if (const auto* error = std::get_if<ParseError>(&loaded)) {
        Complain(error->describe(file));
        return kExitError;
    }
    const Sequence& sequence = std::get<Sequence>(loaded);
    if (std::optional<ParseError> error = CheckRunSize(sequence, args.repeat)) {
        Complain(error->describe(file));
        return kExitError;
    }

    HeadlessWindow headless(program);
    ReaderSession& session = headless.window.session();
    // The address doubles as the list index, so --address A picks entry 10. It is set before the
    // port opens; a window without this list is left alone.
    if (auto* address = headless.window.findChild<QComboBox*>(QStringLiteral("cmbAddress640")))
        address->setCurrentIndex(args.address);
    Replayer replayer(headless.window, session.trace(), headless.tap, headless.clock,
                      headless.windows(program));
    if (std::optional<ParseError> error = replayer.check(sequence)) {
        Complain(error->describe(file));
        return kExitError;
    }

    const QString device = DeviceOf(args.port);
    const OpenOutcome opened = device.isEmpty() ? OpenOutcome{OpenResult::NoSuchPort, {}}
                                                : headless.port.open(device, args.speed);
    if (opened.result != OpenResult::Ok) {
        const QString why = opened.result == OpenResult::NoSuchPort ? QStringLiteral("没有这个串口")
                            : opened.result == OpenResult::InUse
                                ? QStringLiteral("已被其他程序占用")
                                : opened.reason;
        QString port = QStringLiteral("串口 ") + Clipped(args.port);
        if (device != args.port && !device.isEmpty())
            port += QStringLiteral(" (") + Clipped(device) + u')';
        Complain(port + QStringLiteral(": ") + why);
        return kExitError;
    }
    // The port as the run names it, on every event of the connection.
    session.link().setPortLabel(args.port);
    // Reports named by the reader, and a rack that shows which reader it drives, need the
    // serial number before the first step, whether or not the run is recorded.
    if (args.progress || !args.reportDir.isEmpty())
        session.setReadSerialOnOpen([] { return true; });
    // The serial port itself is open by now; this tells the session, which acts on the opening.
    // The label and the serial-number setting have to be in place before this call.
    session.link().setPortOpen(true);

    SequenceRun run(replayer, sequence, {.times = args.repeat, .keepGoing = args.keepGoing});
    const QString name = Clipped(QFileInfo(args.file).completeBaseName());
    const int steps = int(run.results().size());
    // With --progress standard output holds the protocol's lines and nothing else.
    std::unique_ptr<ProgressWriter> progress;
    if (args.progress) {
        progress = std::make_unique<ProgressWriter>([](const QByteArray& line) {
            std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
            std::fflush(stdout);
        });
        replayer.onDialog = [&progress](QDialog& dialog) { progress->listenForCycles(dialog); };
        progress->started(name, args.port, session.history().serial(), steps,
                          QDateTime::currentDateTime());
    }
    QElapsedTimer elapsed;
    elapsed.start();
    QObject::connect(&run, &SequenceRun::stepFinished, [&](int index) {
        const Step& step = *run.current();
        const ReportStep line{index + 1, run.currentPass(), step.line, ActionText(step),
                              run.results()[std::size_t(index)]};
        if (progress)
            progress->step(line.number, steps, line.run, line.line, line.action, line.result);
        else
            Print(stdout, StepLine(line, args.repeat > 1));
    });

#ifdef Q_OS_UNIX
    std::unique_ptr<QSocketNotifier> interrupt;
    // Without a pipe the handlers are not installed, and the signals keep their default effect of
    // ending the program.
    if (::pipe(gInterruptPipe) == 0) {
        interrupt = std::make_unique<QSocketNotifier>(gInterruptPipe[0], QSocketNotifier::Read);
        QObject::connect(interrupt.get(), &QSocketNotifier::activated, &run, [&] {
            // The byte is never read from the pipe, so the descriptor stays readable; left
            // enabled, the notifier would fire over and over until the step ends.
            interrupt->setEnabled(false);
            Complain(QStringLiteral("已中断; 当前步骤结束后停止"));
            run.stop();
        });
        for (const int signal : kStopSignals) std::signal(signal, OnInterrupt);
    }
    // A rack that started this run holds its standard input; when the rack is gone the pipe
    // closes and the run stops as on SIGTERM, rather than drive a reader nobody watches.
    std::unique_ptr<QSocketNotifier> parentGone;
    struct stat input {};
    // Only a pipe tells when the process that started the run has gone. /dev/null, for one, is at
    // its end from the beginning and would stop the run at once.
    if (args.progress && ::fstat(STDIN_FILENO, &input) == 0 && S_ISFIFO(input.st_mode)) {
        parentGone = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(parentGone.get(), &QSocketNotifier::activated, &run, [&] {
            char buffer[256];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            // Bytes that arrive are thrown away, and an interrupted read is tried again at the
            // next notification. 0 means the other end is closed; an error other than EINTR is
            // taken the same way.
            if (n > 0 || (n < 0 && errno == EINTR)) return;
            // A closed pipe stays readable, so the notifier has to be switched off or it would
            // repeat this message.
            parentGone->setEnabled(false);
            Complain(QStringLiteral("标准输入已关闭; 当前步骤结束后停止"));
            run.stop();
        });
    }
#else
    for (const int signal : kStopSignals) std::signal(signal, OnInterrupt);
    QObject::connect(&run, &SequenceRun::stepFinished, [&] {
        if (gInterrupted) run.stop();
    });
#endif
    // While the connection is still open, so that the run is one of its events.
    if (run.runToEnd()) RecordRun(session.history(), run, SourceOf(args.file, bytes), true);
    // Done before the pipe is closed below, since a handler still installed would write to a
    // descriptor that is gone or reused.
    for (const int signal : kStopSignals) std::signal(signal, SIG_DFL);
#ifdef Q_OS_UNIX
    parentGone.reset();
    interrupt.reset();
    ::close(gInterruptPipe[0]);
    ::close(gInterruptPipe[1]);
#endif
    headless.port.close();
    session.link().setPortOpen(false);

    // The serial number the sequence read, or else the one read when the port opened.
    const QString serial =
        replayer.serialNumber().isEmpty() ? session.history().serial() : replayer.serialNumber();
    const RunReport report = MakeReport(run, name, program.version, args.port, serial);
    if (!progress)
        Print(stdout,
              name + QStringLiteral(": 通过 ") + QString::number(report.count(Verdict::Passed)) +
                  QStringLiteral(", 失败 ") + QString::number(report.count(Verdict::Failed)) +
                  QStringLiteral(", 未运行 ") + QString::number(report.count(Verdict::NotRun)) +
                  (report.stopped ? QStringLiteral(", 已中断") : QString()) + u'\n');
    bool written = true;
    QString junit = args.junit;
    QString csv = args.csv;
    // An empty path is a report nobody asked for. A failure is printed and remembered, and the
    // remaining reports are still written.
    const auto write = [&written](const QString& path, const QByteArray& bytes) {
        if (path.isEmpty()) return;
        if (std::optional<QString> error = WriteFile(path, bytes)) {
            Complain(QStringLiteral("无法写报告 ") + *error);
            written = false;
        }
    };
    const QByteArray junitXml = JUnitXml(report);
    const QByteArray rows = ReportCsv(report);
    write(args.junit, junitXml);
    write(args.csv, rows);
    // --report-dir adds to --junit and --csv rather than replacing them, but the paths handed to
    // ended are then the ones in the folder.
    if (!args.reportDir.isEmpty()) {
        const QString base = ReportBaseName(args.reportDir, serial, report.started);
        junit = base + QStringLiteral(".xml");
        csv = base + QStringLiteral(".csv");
        write(junit, junitXml);
        write(csv, rows);
    }
    // One failed write empties both paths, so whoever follows the progress is not sent to a file
    // that may be missing.
    if (progress)
        progress->ended(report, elapsed.elapsed(), written ? junit : QString(),
                        written ? csv : QString());
    if (!written) return kExitError;
    return report.passed() ? kExitPassed : kExitFailed;
}

int ListControls(const Program& program) {
    HeadlessWindow headless(program);
    Print(stdout, QStringLiteral("name\tcaption\tkind\tpage\twindow\n"));
    // Prints one tab-separated row for each control. The window column is empty for the main
    // window and holds the object name for a modal one.
    const auto list = [](QWidget& root, const QString& window) {
        for (const Control& control : NamedControls(root))
            Print(stdout, QStringList{control.name, control.caption, KindName(control.kind),
                                      control.page, window}
                                  .join(u'\t') +
                              u'\n');
    };
    list(headless.window, QString());
    if (const WindowTour tour = headless.windows(program))
        tour([&](QDialog& window) { list(window, window.objectName()); });
    return kExitPassed;
}

}  // namespace

// Makes the file checks of Run in the same order, with the same messages, and opens no port; a
// check added to one belongs in the other. A file that parses and fits the limit costs the
// building of a whole window on each call.
std::optional<QString> CheckRunFile(const QString& path, int repeat, const Program& program) {
    const QString file = Clipped(path);
    const auto loaded = LoadSequence(path);
    if (const auto* error = std::get_if<ParseError>(&loaded)) return error->describe(file);
    const Sequence& sequence = std::get<Sequence>(loaded);
    if (std::optional<ParseError> error = CheckRunSize(sequence, repeat))
        return error->describe(file);
    HeadlessWindow headless(program);
    Replayer replayer(headless.window, headless.window.session().trace(), headless.tap,
                      headless.clock, headless.windows(program));
    if (std::optional<ParseError> error = replayer.check(sequence)) return error->describe(file);
    return std::nullopt;
}

QString PortDevice(const QString& name) {
    return DeviceOf(name);
}

QString CommandLineUsage() {
    return QString::fromUtf8(kUsage);
}

bool IsHeadlessCommand(const QStringList& arguments) {
    return !arguments.isEmpty();
}

int RunCommandLine(const QStringList& arguments, const Program& program) {
    if (arguments.contains(QStringLiteral("--list-controls"))) {
        if (arguments.size() != 1)
            return UsageError(QStringLiteral("--list-controls 不与其他选项一起使用"));
        return ListControls(program);
    }
    return Run(arguments, program);
}

}  // namespace qrd::seq
