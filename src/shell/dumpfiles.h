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
// Writes the whole of `content` to `path`, or nothing: the bytes go to a temporary file beside it
// that replaces the file only once complete, so a failed write (a full disk) leaves the earlier
// file as it was. On failure, Qt's file error code and the system's reason.
struct SaveFailure {
    int code;
    QString reason;
};
std::optional<SaveFailure> SaveWholeFile(const QString& path, const QByteArray& content);
// SaveWholeFile; false after "无法写入文件 ...: reason".
bool WriteDumpFile(Prompter& prompter, const QString& path, const QByteArray& content);

// "保存" of a card read into a binary image: the file the user names gets the image, and a box
// titled `doneTitle` says so; a warning when nothing has been read yet.
void SaveBinaryImage(Prompter& prompter, const std::optional<QByteArray>& image,
                     const QString& doneTitle);
// "写整卡" from a binary image: the file the user chooses, checked to hold exactly `size` bytes
// of `cardName`; nullopt when the user cancelled or has been told what is wrong with the file.
std::optional<QByteArray> OpenBinaryImage(Prompter& prompter, const QString& title, int size,
                                          const QString& cardName);

// A four-digit upper-case hexadecimal address.
QString HexAddress(int address);
// Sorted addresses as ranges: "0000-0003, 0010".
QString AddressRanges(const std::vector<int>& addresses);
// Sixteen bytes a line behind their address: "0010: 01 02 ...".
QString HexLines(const QByteArray& bytes);

// A read-only, fixed-pitch, unwrapped text view.
QPlainTextEdit* NewDumpView(const QString& objectName);

}  // namespace qrd
