#include "simprocess.h"

namespace qrd::test {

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
    while (process_.waitForReadyRead(300))
        answer += QString::fromUtf8(process_.readAllStandardOutput());
    return answer;
}

}  // namespace qrd::test
