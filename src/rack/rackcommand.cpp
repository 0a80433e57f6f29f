/*
 * Carries out the `--rack` command: checks everything it can before a child starts, runs the same
 * sequence on each port and turns the outcome into an exit code. RunRackCommand takes the
 * arguments through Parse and CheckPorts, builds a RackJob from them and waits in an event loop
 * until the Rack says all have finished. A line is printed as each reader ends, then the summary,
 * and last the JUnit file is written. On Unix a signal reaches the loop through the pipe in
 * gStopPipe.
 */
#include "rackcommand.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QSet>
#include <csignal>
#include <cstdio>
#include <optional>

#include "rack.h"
#include "report.h"
#include "sequencefile.h"

#ifdef Q_OS_UNIX
#include <unistd.h>
#include <QSocketNotifier>
#endif

namespace qrd::rack {

namespace {

// 0: each reader passed. 1: the run took place but some reader did not pass. 2: the command was
// refused before the run, or its report could not be written.
constexpr int kExitPassed = 0;
constexpr int kExitFailed = 1;
constexpr int kExitError = 2;

const char kUsage[] =
    "用法: qrdtool --rack --run FILE --port NAME [--port NAME]... [--speed BAUD]\n"
    "                [--address N] [--repeat N] [--keep-going] [--report-dir DIR]\n"
    "                [--junit PATH] [--silence S]\n"
    "每个串口一个子进程运行同一序列; S 秒无进度的子进程算作无响应并被停止 (默认 60)。\n";

void Print(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    // Flushed each time, so a reader's line appears when that reader ends even if the output is a
    // pipe or a file.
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

// What the options say, with the values used when one is not given. Repeat stays text because it
// is handed to the children as an argument.
struct RackArguments {
    QString file;
    QStringList ports;
    QString speed = QStringLiteral("9600");
    QString address = QStringLiteral("0");
    QString repeat = QStringLiteral("1");
    bool keepGoing = false;
    QString reportDir;
    QString junit;
    int silenceSeconds = 60;
};

// Fills `out` and returns nothing, or returns the message for the first thing wrong; `out` is then
// half filled and not to be used. An option given twice keeps its last value, except --port, which
// adds one more.
std::optional<QString> Parse(const QStringList& arguments, RackArguments& out) {
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& option = arguments[i];
        if (option == u"--rack") continue;
        if (option == u"--keep-going") {
            out.keepGoing = true;
            continue;
        }
        static const QStringList valued = {
            QStringLiteral("--run"),        QStringLiteral("--port"),   QStringLiteral("--speed"),
            QStringLiteral("--address"),    QStringLiteral("--repeat"), QStringLiteral("--junit"),
            QStringLiteral("--report-dir"), QStringLiteral("--silence")};
        // An option added to this list needs its own branch below, as the last else takes what is
        // left for --silence.
        if (!valued.contains(option))
            return QStringLiteral("--rack 不接受选项 ") + seq::Clipped(option);
        // A following option is not taken as the value: `--run --port COM3` complains about --run.
        // A single dash passes, so `--repeat -1` gets as far as the range check.
        if (i + 1 >= arguments.size() || arguments[i + 1].startsWith(QLatin1String("--")))
            return option + QStringLiteral(" 后缺少值");
        const QString value = arguments[++i];
        if (option == u"--run") {
            out.file = value;
        } else if (option == u"--port") {
            out.ports << value;
        } else if (option == u"--speed") {
            out.speed = value;
        } else if (option == u"--address") {
            out.address = value;
        } else if (option == u"--repeat") {
            bool ok = false;
            const int repeat = value.toInt(&ok);
            if (!ok || repeat < 1 || repeat > seq::kMaxRepeat)
                return QStringLiteral("--repeat 取 1 到 ") + QString::number(seq::kMaxRepeat) +
                       QStringLiteral(" 的次数, 不是 ") + seq::Clipped(value);
            out.repeat = value;
        } else if (option == u"--junit") {
            out.junit = value;
        } else if (option == u"--report-dir") {
            out.reportDir = value;
        } else {
            bool ok = false;
            out.silenceSeconds = value.toInt(&ok);
            // The upper limit also keeps the later conversion to milliseconds within an int: 86400
            // * 1000 is 86,400,000.
            if (!ok || out.silenceSeconds < 1 || out.silenceSeconds > 86400)
                return QStringLiteral("--silence 取 1 到 86400 秒, 不是 ") + seq::Clipped(value);
        }
    }
    if (out.file.isEmpty()) return QStringLiteral("--rack 需要 --run: 各读卡器运行的序列文件");
    if (out.ports.isEmpty()) return QStringLiteral("多机测试没有读卡器: 至少需要一个 --port");
    return std::nullopt;
}

// Two entries that open the same device would fight over one reader: found before any child
// starts, as a port that is not there is.
std::optional<QString> CheckPorts(const QStringList& ports) {
    // Devices are compared, not the names typed, so two spellings that PortDevice resolves to one
    // device count as the same port.
    QSet<QString> devices;
    for (const QString& port : ports) {
        const QString device = seq::PortDevice(port);
        if (device.isEmpty())
            return QStringLiteral("串口 ") + seq::Clipped(port) + QStringLiteral(": 没有这个串口");
        if (devices.contains(device))
            return QStringLiteral("串口 ") + seq::Clipped(port) +
                   QStringLiteral(" 出现了两次: 一台读卡器只能由一个进程驱动");
        devices.insert(device);
#ifdef Q_OS_UNIX
        if (!QFileInfo::exists(device))
            return QStringLiteral("串口 ") + seq::Clipped(port) + QStringLiteral(": 没有这个串口");
#endif
    }
    return std::nullopt;
}

QString ReaderLine(const RackReader& reader) {
    const ReaderStatus& s = reader.status();
    // The arg() calls belong to the last literal alone, so a "%1" in a port name or serial number
    // stays plain text. 3420 ms is shown as "3.4 s".
    QString line = seq::Clipped(reader.port().port) + QStringLiteral("  ") +
                   (s.serial.isEmpty() ? QStringLiteral("?") : s.serial) + QStringLiteral("  ") +
                   StateText(s.state) +
                   QStringLiteral("  步骤 %1/%2  错误 %3  %4 s")
                       .arg(s.stepsDone)
                       .arg(s.steps)
                       .arg(s.errors)
                       .arg(double(reader.elapsedMs()) / 1000.0, 0, 'f', 1);
    // Cycles are shown only when the run has a target for them.
    if (s.cycleTarget > 0) line += QStringLiteral("  循环 %1/%2").arg(s.cycles).arg(s.cycleTarget);
    line += u'\n';
    if (s.state != ReaderState::Passed && !s.lastFailure.isEmpty())
        line += QStringLiteral("    ") + s.lastFailure + u'\n';
    // Error output is shown for a crash alone, each line marked with "|" to set it apart from the
    // rack's own words.
    if (s.state == ReaderState::Crashed && !s.stderrTail.isEmpty())
        for (const QString& l : s.stderrTail.split(u'\n'))
            line += QStringLiteral("    | ") + l + u'\n';
    return line;
}

#ifdef Q_OS_UNIX
// Global because a signal handler is given nothing but the signal's number. [0] is the end the
// event loop watches, [1] the end the handler writes.
int gStopPipe[2] = {-1, -1};
// Only write() is called here: it is allowed in a signal handler, while Qt calls, allocation and
// stdio are not.
extern "C" void OnStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(gStopPipe[1], &byte, 1);
}
#endif

}  // namespace

QString RackUsage() {
    return QString::fromUtf8(kUsage);
}

bool IsRackCommand(const QStringList& arguments) {
    return arguments.contains(QStringLiteral("--rack"));
}

// The checks come first and return 2 before any child exists. Must be called with a
// QCoreApplication in place, for the program's path and the event loop.
int RunRackCommand(const QStringList& arguments, const seq::Program& program,
                   const QStringList& childOptions) {
    RackArguments args;
    if (std::optional<QString> error = Parse(arguments, args)) return UsageError(*error);
    if (std::optional<QString> error = CheckPorts(args.ports)) {
        Complain(*error);
        return kExitError;
    }
    if (!args.reportDir.isEmpty()) {
        if (!QFileInfo(args.reportDir).isDir()) {
            Complain(QStringLiteral("报告文件夹 ") + seq::Clipped(args.reportDir) +
                     QStringLiteral(" 不存在"));
            return kExitError;
        }
    }
    const QDateTime started = QDateTime::currentDateTime();
    QString junit = args.junit;
    // A path given with --junit wins over the report folder; with neither, no rack report is
    // written.
    if (junit.isEmpty() && !args.reportDir.isEmpty())
        junit = QDir(args.reportDir)
                    .filePath(QStringLiteral("rack_") +
                              started.toString(QStringLiteral("yyyyMMdd-HHmmss")) +
                              QStringLiteral(".xml"));
    // Asked before the run, so a path that cannot be written is told now and not after all the
    // readers have finished.
    if (!junit.isEmpty())
        if (std::optional<QString> error = seq::CheckReportPath(junit)) {
            Complain(QStringLiteral("无法写报告 ") + *error);
            return kExitError;
        }
    // Checked once here rather than failing in each child. toInt() cannot fail: the text is the
    // default "1" or has passed Parse.
    if (std::optional<QString> error = seq::CheckRunFile(args.file, args.repeat.toInt(), program)) {
        Complain(*error);
        return kExitError;
    }

    RackJob job;
    job.program = QCoreApplication::applicationFilePath();
    // Absolute paths, so they mean the same file whatever folder a child works in.
    job.arguments = {QStringLiteral("--run"), QFileInfo(args.file).absoluteFilePath(),
                     QStringLiteral("--repeat"), args.repeat};
    if (args.keepGoing) job.arguments << QStringLiteral("--keep-going");
    if (!args.reportDir.isEmpty())
        job.arguments << QStringLiteral("--report-dir")
                      << QFileInfo(args.reportDir).absoluteFilePath();
    job.arguments << childOptions;
    bool ok = false;
    // The address is read as hexadecimal: "10" means 16.
    const int address = args.address.toInt(&ok, 16);
    for (const QString& port : args.ports)
        job.ports.push_back({port, args.speed.toInt(), ok ? address : 0});
    job.times.silenceMs = args.silenceSeconds * 1000;
    job.stopUnresponsive = true;

    Rack rack(job);
    QEventLoop loop;
    QObject::connect(&rack, &Rack::readerFinished, &rack, [&rack](int index) {
        // Lines come in the order the readers end, not in that of the --port options.
        Print(stdout, ReaderLine(rack.reader(std::size_t(index))));
    });
    // Queued, because a quit() called before exec() has no effect: an allFinished sent while
    // startAll() is still at work waits until the loop runs.
    QObject::connect(&rack, &Rack::allFinished, &loop, &QEventLoop::quit, Qt::QueuedConnection);

#ifdef Q_OS_UNIX
    // Ctrl+C or SIGTERM stops every child as "停止全部" does; their reports are still written.
    std::unique_ptr<QSocketNotifier> stopNotifier;
    // The handler's byte makes the pipe readable, and the notifier then calls stopAll() from the
    // event loop, where Qt may be used. The handlers are installed last, once both ends and the
    // notifier exist.
    if (::pipe(gStopPipe) == 0) {
        stopNotifier = std::make_unique<QSocketNotifier>(gStopPipe[0], QSocketNotifier::Read);
        QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, &rack, [&] {
            // The byte is never read, so the pipe stays readable and the notifier would fire again
            // on each turn of the loop.
            stopNotifier->setEnabled(false);
            Complain(QStringLiteral("已中断; 正在停止全部读卡器"));
            rack.stopAll();
        });
        std::signal(SIGINT, OnStopSignal);
        std::signal(SIGTERM, OnStopSignal);
    }
#endif
    rack.startAll();
    // If no reader is active after startAll(), there is nothing to wait for and the loop is not
    // entered.
    if (rack.active()) loop.exec();
#ifdef Q_OS_UNIX
    // The default handling comes back before the pipe is closed, so no handler writes to a closed
    // descriptor. From here on Ctrl+C ends the process. The notifier goes before the descriptor it
    // watches.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    stopNotifier.reset();
    ::close(gStopPipe[0]);
    ::close(gStopPipe[1]);
#endif

    const RackCounts counts = rack.counts();
    Print(stdout, QStringLiteral("多机测试: ") + SummaryText(counts) + u'\n');
    bool written = true;
    // Also written after an interrupted run, with the stopped readers in it.
    if (!junit.isEmpty())
        if (std::optional<QString> error = seq::WriteFile(
                junit, RackJUnitXml(rack, QFileInfo(args.file).completeBaseName()))) {
            Complain(QStringLiteral("无法写报告 ") + *error);
            written = false;
        }
    // A lost report outweighs the result: even when each reader passed, the exit code is 2.
    if (!written) return kExitError;
    // Stopped readers count against the run as failed ones do: 2 passed and 1 stopped of 3 gives
    // 1.
    return counts.passed == int(rack.size()) ? kExitPassed : kExitFailed;
}

}  // namespace qrd::rack
