#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>

#include "carddumps.h"

class QBoxLayout;

namespace qrd {

struct CommandContext;

// What a reader keeps about itself that a technician may want back after a board swap.
struct ReaderSettings {
    QByteArray eeprom;                // the 32 parameter bytes
    QByteArray config;                // the 10 configuration bytes
    QByteArray serial;                // printable ASCII, 1 to 18 characters
    std::array<QByteArray, 3> usage;  // dispensed, IC contact uses, RF moves: 8 digits each
    QByteArray capture;               // 3 characters
};

// A UTF-8 text a person can read: a "name = value" line per setting, each after a comment
// line that says what it is in the window's words.
QByteArray FormatSettings(const ReaderSettings& settings);

// Refuses, naming the file and line: a line without "=", an unknown name (a newer program's
// file), a value of the wrong shape, a setting given twice or missing, a newer format.
Loaded<ReaderSettings> ParseSettings(const QByteArray& content, const QString& fileName);

// One line per setting that differs: its name, its meaning, the reader's and the file's value.
// The serial number and counters are listed only with `records`.
QStringList SettingsDifferences(const ReaderSettings& reader, const ReaderSettings& file,
                                bool records);

// "参数备份" and "参数恢复" with the tick "同时恢复序列号和计数器", maintenance controls shown
// in service mode, appended to `layout`.
void AddSettingsBackup(QBoxLayout* layout, const CommandContext& context);

}  // namespace qrd
