#pragma once

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include "fuzzcheck.h"

// What the file readers promise whatever the bytes: a refusal names the file, and the line it
// names (if any) is one of the file's lines.

// The lines a reader splitting at '\n' sees.
inline int LinesIn(const QByteArray& content) {
    return static_cast<int>(content.count('\n')) + 1;
}

// The line a "文件 NAME 第 N 行: ..." message names, 0 for one about the whole file, -1 when the
// message has neither form.
inline int NamedLine(const QString& message, const QString& name) {
    const QString start = QStringLiteral("文件 ") + name;
    if (!message.startsWith(start)) return -1;
    const QString rest = message.mid(start.size());
    if (rest.startsWith(QStringLiteral(": "))) return 0;
    static const QRegularExpression line(QStringLiteral("^ 第 (\\d+) 行: "));
    const QRegularExpressionMatch match = line.match(rest);
    if (!match.hasMatch()) return -1;
    bool ok = false;
    const int number = match.captured(1).toInt(&ok);
    return ok ? number : -1;
}

inline void CheckRefusal(const QString& message, const QString& name, const QByteArray& content) {
    const int line = NamedLine(message, name);
    FUZZ_CHECK_AT(line >= 0, qPrintable(message));
    FUZZ_CHECK_AT(line <= LinesIn(content), qPrintable(message));
}
