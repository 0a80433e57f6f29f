#include "commandline.h"

#include <QComboBox>
#include <QFileInfo>
#include <QRegularExpression>
#include <csignal>
#include <cstdio>
#include <optional>

#include "clock.h"
#include "controls.h"
#include "portnames.h"
#include "readermain.h"
#include "report.h"
#include "sequencerun.h"
#include "systemserialport.h"

#ifdef Q_OS_UNIX
#include <unistd.h>
#include <QSocketNotifier>
#endif

namespace qrd::seq {

namespace {

constexpr int kExitPassed = 0;
constexpr int kExitFailed = 1;
constexpr int kExitError = 2;

const char kUsage[] =
    "usage: qrdtool --run FILE --port NAME [--speed BAUD] [--address N] [--repeat N]\n"
    "                [--keep-going] [--junit PATH] [--csv PATH]\n"
    "       qrdtool --list-controls\n"
    "NAME is COMn as in the port dialog, or a device path.\n";

void Print(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

int UsageError(const QString& message) {
    Print(stderr, QStringLiteral("qrdtool: %1\n").arg(message));
    Print(stderr, QString::fromLatin1(kUsage));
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
    explicit HeadlessWindow(const Program& program)
        : port(clock), tap(silent), window(port, clock, tap) {
        program.attach(window);
    }
    SteadyClock clock;
    SystemSerialPort port;
    SilentPrompter silent;
    SequencePrompter tap;
    ReaderMain window;
};

struct RunArguments {
    QString file;
    QString port;
    std::int32_t speed = 9600;
    int address = 0;
    int repeat = 1;
    bool keepGoing = false;
    QString junit;
    QString csv;
};

std::optional<int> Integer(const QString& text, int min, int max) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < min || value > max) return std::nullopt;
    return value;
}

// The error message, or nothing when the arguments make a run.
std::optional<QString> Parse(const QStringList& arguments, RunArguments& out) {
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& option = arguments[i];
        if (option == u"--keep-going") {
            out.keepGoing = true;
            continue;
        }
        static const QStringList valued = {QStringLiteral("--run"),    QStringLiteral("--port"),
                                           QStringLiteral("--speed"),  QStringLiteral("--address"),
                                           QStringLiteral("--repeat"), QStringLiteral("--junit"),
                                           QStringLiteral("--csv")};
        if (!valued.contains(option)) return QStringLiteral("unknown option %1").arg(option);
        if (i + 1 >= arguments.size()) return QStringLiteral("%1 needs a value").arg(option);
        const QString value = arguments[++i];
        if (option == u"--run") {
            out.file = value;
        } else if (option == u"--port") {
            out.port = value;
        } else if (option == u"--speed") {
            const auto speed = Integer(value, 1, 4000000);
            if (!speed) return QStringLiteral("--speed takes a baud rate, not %1").arg(value);
            out.speed = *speed;
        } else if (option == u"--address") {
            // The address list shows 0 to F; either spelling is taken.
            std::optional<int> address = Integer(value, 0, 15);
            if (!address && value.size() == 1) {
                bool ok = false;
                const int hex = value.toInt(&ok, 16);
                if (ok) address = hex;
            }
            if (!address)
                return QStringLiteral("--address takes 0 to 15 (or 0 to F), not %1").arg(value);
            out.address = *address;
        } else if (option == u"--repeat") {
            const auto repeat = Integer(value, 1, 1000000);
            if (!repeat) return QStringLiteral("--repeat takes a count from 1, not %1").arg(value);
            out.repeat = *repeat;
        } else if (option == u"--junit") {
            out.junit = value;
        } else {
            out.csv = value;
        }
    }
    if (out.file.isEmpty()) return QStringLiteral("--run needs a sequence file");
    if (out.port.isEmpty()) return QStringLiteral("--port is needed: the port the reader is on");
    return std::nullopt;
}

// COMn as the port dialog names it, or a device path.
QString DeviceOf(const QString& name) {
    static const QRegularExpression com(QStringLiteral("^COM([1-9][0-9]?)$"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = com.match(name);
    if (match.hasMatch()) return PortDeviceName(match.captured(1).toInt());
    return name;
}

#ifdef Q_OS_UNIX
int gInterruptPipe[2] = {-1, -1};
extern "C" void OnInterrupt(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(gInterruptPipe[1], &byte, 1);
    std::signal(SIGINT, SIG_DFL);
}
#else
volatile std::sig_atomic_t gInterrupted = 0;
extern "C" void OnInterrupt(int) {
    gInterrupted = 1;
}
#endif

QString StepLine(const ReportStep& step) {
    QString line = QStringLiteral("%1  %2  %3 s  line %4  %5\n")
                       .arg(step.number, 4)
                       .arg(VerdictText(step.result.verdict).toUpper(), -7)
                       .arg(double(step.result.ms) / 1000.0, 7, 'f', 3)
                       .arg(step.line)
                       .arg(step.action);
    if (step.result.verdict == Verdict::Failed)
        line += QStringLiteral("        %1\n").arg(step.result.difference);
    return line;
}

int Run(const QStringList& arguments, const Program& program) {
    RunArguments args;
    if (std::optional<QString> error = Parse(arguments, args)) return UsageError(*error);

    const auto loaded = LoadSequence(args.file);
    if (const auto* error = std::get_if<ParseError>(&loaded)) {
        Print(stderr, QStringLiteral("qrdtool: %1\n").arg(error->describe(args.file)));
        return kExitError;
    }
    const Sequence& sequence = std::get<Sequence>(loaded);

    HeadlessWindow headless(program);
    ReaderSession& session = headless.window.session();
    if (auto* address = headless.window.findChild<QComboBox*>(QStringLiteral("cmbAddress640")))
        address->setCurrentIndex(args.address);
    Replayer replayer(headless.window, session.trace(), headless.tap, headless.clock);
    if (std::optional<ParseError> error = replayer.check(sequence)) {
        Print(stderr, QStringLiteral("qrdtool: %1\n").arg(error->describe(args.file)));
        return kExitError;
    }

    const QString device = DeviceOf(args.port);
    const OpenOutcome opened = device.isEmpty() ? OpenOutcome{OpenResult::NoSuchPort, {}}
                                                : headless.port.open(device, args.speed);
    if (opened.result != OpenResult::Ok) {
        const QString why = opened.result == OpenResult::NoSuchPort ? QStringLiteral("no such port")
                            : opened.result == OpenResult::InUse
                                ? QStringLiteral("in use by another program")
                                : opened.reason;
        Print(stderr, QStringLiteral("qrdtool: port %1%2: %3\n")
                          .arg(args.port,
                               device == args.port || device.isEmpty()
                                   ? QString()
                                   : QStringLiteral(" (%1)").arg(device),
                               why));
        return kExitError;
    }
    session.link().setPortOpen(true);

    SequenceRun run(replayer, sequence, {.times = args.repeat, .keepGoing = args.keepGoing});
    const QString name = QFileInfo(args.file).completeBaseName();
    QObject::connect(&run, &SequenceRun::stepFinished, [&](int index) {
        const Step& step = *run.steps()[std::size_t(index)];
        Print(stdout, StepLine({index + 1, step.line, ActionText(step),
                                run.results()[std::size_t(index)]}));
    });

#ifdef Q_OS_UNIX
    std::unique_ptr<QSocketNotifier> interrupt;
    if (::pipe(gInterruptPipe) == 0) {
        interrupt = std::make_unique<QSocketNotifier>(gInterruptPipe[0], QSocketNotifier::Read);
        QObject::connect(interrupt.get(), &QSocketNotifier::activated, &run, [&] {
            interrupt->setEnabled(false);
            Print(stderr, QStringLiteral("qrdtool: interrupted; stopping after this step\n"));
            run.stop();
        });
        std::signal(SIGINT, OnInterrupt);
    }
#else
    std::signal(SIGINT, OnInterrupt);
    QObject::connect(&run, &SequenceRun::stepFinished, [&] {
        if (gInterrupted) run.stop();
    });
#endif
    run.runToEnd();
    std::signal(SIGINT, SIG_DFL);
#ifdef Q_OS_UNIX
    interrupt.reset();
    ::close(gInterruptPipe[0]);
    ::close(gInterruptPipe[1]);
#endif
    headless.port.close();
    session.link().setPortOpen(false);

    const RunReport report =
        MakeReport(run, name, program.version, args.port, replayer.serialNumber());
    Print(stdout, QStringLiteral("%1: %2 passed, %3 failed, %4 not run%5\n")
                      .arg(name)
                      .arg(report.count(Verdict::Passed))
                      .arg(report.count(Verdict::Failed))
                      .arg(report.count(Verdict::NotRun))
                      .arg(report.stopped ? QStringLiteral(", interrupted") : QString()));
    bool written = true;
    for (const auto& [path, bytes] :
         {std::pair{args.junit, JUnitXml(report)}, std::pair{args.csv, ReportCsv(report)}}) {
        if (path.isEmpty()) continue;
        if (std::optional<QString> error = WriteFile(path, bytes)) {
            Print(stderr, QStringLiteral("qrdtool: cannot write the report %1\n").arg(*error));
            written = false;
        }
    }
    if (!written) return kExitError;
    return report.passed() ? kExitPassed : kExitFailed;
}

int ListControls(const Program& program) {
    HeadlessWindow headless(program);
    Print(stdout, QStringLiteral("name\tcaption\tkind\tpage\n"));
    for (const Control& control : NamedControls(headless.window))
        Print(stdout,
              QStringLiteral("%1\t%2\t%3\t%4\n")
                  .arg(control.name, control.caption, KindName(control.kind), control.page));
    return kExitPassed;
}

}  // namespace

QString CommandLineUsage() {
    return QString::fromLatin1(kUsage);
}

bool IsHeadlessCommand(const QStringList& arguments) {
    return arguments.contains(QStringLiteral("--run")) ||
           arguments.contains(QStringLiteral("--list-controls"));
}

int RunCommandLine(const QStringList& arguments, const Program& program) {
    if (arguments.contains(QStringLiteral("--list-controls"))) {
        if (arguments.size() != 1)
            return UsageError(QStringLiteral("--list-controls takes no other option"));
        return ListControls(program);
    }
    return Run(arguments, program);
}

}  // namespace qrd::seq
