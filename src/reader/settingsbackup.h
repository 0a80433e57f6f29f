#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <map>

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
    // Settings a backup could not keep in a form the reader takes back, by name, with the value
    // as the file shows it; a restore leaves them as the reader has them.
    std::map<QByteArray, QByteArray> skipped;
};

// A UTF-8 text a person can read: a "name = value" line per setting, each after a comment
// line that says what it is in the window's words. A value the reader would not take back (what
// the EEPROM window, the configuration report or the records page would refuse) is kept as a
// comment "# 跳过: name = value" after a comment that says why, so the file still restores.
QByteArray FormatSettings(const ReaderSettings& settings);

// Why each value of `settings` cannot be written back, one line per setting; empty when every
// value can.
QStringList UnwritableSettings(const ReaderSettings& settings);

// Refuses, naming the file and line: a line without "=", an unknown name (a newer program's
// file), a value of the wrong shape or one the windows would not let a user set, a setting
// given twice or missing, a newer format.
Loaded<ReaderSettings> ParseSettings(const QByteArray& content, const QString& fileName);

// One line per setting that differs: its name, its meaning, the reader's and the file's value.
// The serial number and counters are listed only with `records`; settings the file skips are
// not listed.
QStringList SettingsDifferences(const ReaderSettings& reader, const ReaderSettings& file,
                                bool records);

// "参数备份" and "参数恢复" with the tick "同时恢复序列号和计数器", maintenance controls shown
// in service mode, appended to `layout`.
void AddSettingsBackup(QBoxLayout* layout, const CommandContext& context);

}  // namespace qrd
