#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

#include "prompter.h"

class QPlainTextEdit;

namespace qrd {

// What the whole-card frames of the card pages share: their file dialogs, reading and writing
// a file with a message on failure, and the read-only view of what was read.

FileDialogOptions DumpDialog(const QString& title, const QString& filterName,
                             const QString& filterPattern, const QString& defaultSuffix = {});

// The whole file, or nullopt after "无法打开文件 ...".
std::optional<QByteArray> ReadDumpFile(Prompter& prompter, const QString& path);
// False after "无法写入文件 ...".
bool WriteDumpFile(Prompter& prompter, const QString& path, const QByteArray& content);

// A four-digit upper-case hexadecimal address.
QString HexAddress(int address);
// Sorted addresses as ranges: "0000-0003, 0010".
QString AddressRanges(const std::vector<int>& addresses);
// Sixteen bytes a line behind their address: "0010: 01 02 ...".
QString HexLines(const QByteArray& bytes);

// A read-only, fixed-pitch, unwrapped text view.
QPlainTextEdit* NewDumpView(const QString& objectName);

}  // namespace qrd
