/*
 * Starts the command-line tool as a child process, waits for it, and returns its exit code with
 * both output streams decoded from UTF-8; a second helper writes text files in the same encoding.
 */
#pragma once

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include "junitreader.h"

namespace qrd::test {

struct ToolResult {
    int exitCode = -1;
    QString out;
    QString err;
};

// qrdtool run as its own process, as a production line calls it (in `environment` when given).
inline ToolResult RunTool(const QStringList& arguments,
                          const QProcessEnvironment& environment = {}) {
    QProcess process;
    // An empty environment is not passed on, so the child then inherits the one of the test
    // process.
    if (!environment.isEmpty()) process.setProcessEnvironment(environment);
    process.start(QStringLiteral(QRDTOOL_PATH), arguments);
    if (!process.waitForFinished(120000)) process.kill();
    // A crash is reported as -1, because the exit code is only valid after a normal exit.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

inline void WriteText(const QString& path, const QString& text) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(text.toUtf8());
}

}  // namespace qrd::test
