/*
 * Talks to a simulator outside this process, through two files on Windows and through a child's
 * standard input and output elsewhere. In both builds a device name marks a successful start.
 * Answers are read without looking for an end marker, so command() takes a pause in the output as
 * the end.
 */
#include "simprocess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

namespace qrd::test {

#ifdef Q_OS_WIN

namespace {

QByteArray ReadFrom(const QString& path, qint64 offset) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset)) return {};
    return file.readAll();
}

}  // namespace

SimProcess::SimProcess() {
    device_ = qEnvironmentVariable("QRDSIM_PORT");
    if (device_.isEmpty())
        error_ = QStringLiteral(
            "QRDSIM_PORT is not set: scripts/windows runs this test against a "
            "qrdsim it started");
}

SimProcess::~SimProcess() = default;

QString SimProcess::command(const QString& line) {
    const QString answers = qEnvironmentVariable("QRDSIM_ANSWERS");
    // Noted before the command is sent, so that the read below starts at the new answer and skips
    // the earlier ones.
    const qint64 before = QFile(answers).size();
    QFile console(qEnvironmentVariable("QRDSIM_CONSOLE"));
    if (!console.open(QIODevice::WriteOnly | QIODevice::Append)) return {};
    console.write(line.toUtf8() + '\n');
    console.close();
    // The answer: what the simulator writes until it pauses (as below), at most 3 s.
    QElapsedTimer timer;
    timer.start();
    qint64 size = before;
    // Silence counts only once the file has grown: an answer last seen growing at 100 ms ends the
    // loop at about 400 ms, while no answer at all takes the full 3 s.
    qint64 quietSince = -1;
    while (timer.elapsed() < 3000) {
        QThread::msleep(20);
        const qint64 now = QFile(answers).size();
        if (now != size) {
            size = now;
            quietSince = timer.elapsed();
        } else if (quietSince >= 0 && timer.elapsed() - quietSince >= 300) {
            break;
        }
    }
    return QString::fromUtf8(ReadFrom(answers, before));
}

#else

SimProcess::SimProcess() {
    const QString program = qEnvironmentVariable("QRDSIM");
    if (program.isEmpty()) {
        error_ = QStringLiteral("QRDSIM is not set");
        return;
    }
    process_.setProgram(program);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start();
    if (!process_.waitForStarted(5000)) {
        error_ = process_.errorString();
        return;
    }
    // The 5 s limit applies to each wait for more data, so a line arriving in pieces gets a new
    // allowance with each piece.
    while (!process_.canReadLine()) {
        if (!process_.waitForReadyRead(5000)) {
            error_ = QStringLiteral("no device path from qrdsim: ") +
                     QString::fromLocal8Bit(process_.readAllStandardError());
            return;
        }
    }
    device_ = QString::fromLocal8Bit(process_.readLine()).trimmed();
}

SimProcess::~SimProcess() {
    if (process_.state() == QProcess::NotRunning) return;
    // Asks first, then closes the input; a process still running after 2 s is killed and waited
    // for, so that it has normally ended before process_ is destroyed.
    process_.write("quit\n");
    process_.closeWriteChannel();
    if (!process_.waitForFinished(2000)) {
        process_.kill();
        process_.waitForFinished(2000);
    }
}

QString SimProcess::command(const QString& line) {
    process_.write(line.toUtf8() + '\n');
    process_.waitForBytesWritten(1000);
    QString answer;
    // Each wait allows 300 ms, so a longer pause within an answer cuts it short, and a command to
    // a running simulator costs at least that final wait.
    while (process_.waitForReadyRead(300))
        answer += QString::fromUtf8(process_.readAllStandardOutput());
    return answer;
}

#endif

}  // namespace qrd::test
