/*
 * Saves a reader's parameters, serial number and counters to a text file and writes them back from
 * one. A backup reads the reader into a ReaderSettings, formats it and saves it. A restore parses
 * the file first, reads the reader as it is now, lists the differences, asks, and then sends only
 * the writes that are needed. One rule set, Refusal, judges a value both on saving and on loading,
 * so formatter and parser agree on what is acceptable. Values that fail it travel in the file as
 * skip lines and are left alone in the reader.
 */
#include "settingsbackup.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QPushButton>
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "commandbuttons.h"
#include "commandcontext.h"
#include "commandrunner.h"
#include "commands.h"
#include "configtexts.h"
#include "dumpfiles.h"
#include "eepromparams.h"
#include "historyrecorder.h"

namespace qrd {

namespace {

constexpr int kFormatVersion = 1;
// These limits are also written out in the texts of Refusal, which have to change with them.
// kSerialMax is sent to the reader too, as the data byte of the serial number query.
constexpr int kSerialMax = 18;
constexpr int kUsageWidth = 8;
constexpr int kCaptureWidth = 3;

struct CounterKey {
    const char* key;
    const char* meaning;  // UTF-8
    std::uint8_t selector;
};
// The position in this table is the index into ReaderSettings::usage, so the order must follow
// that array and the table cannot outgrow its three entries. The selector is the character that
// tells the reader which counter a read or a write concerns.
constexpr CounterKey kUsageCounters[] = {
    {"counter.dispense", "读发卡栈发卡次数 (十进制)", '0'},
    {"counter.ic", "读IC卡触点使用次数 (十进制)", '1'},
    {"counter.rf", "读移动卡到RF卡位次数 (十进制)", '2'},
};
const char kCaptureKey[] = "counter.capture";
const char kSerialKey[] = "serial";
const char kConfigKey[] = "config";
const char kFormatKey[] = "format";

// Byte 10 gives eeprom.0A. The digits are upper case and padded to two, and names are compared
// byte for byte, so eeprom.0a in a file is an unknown name.
QByteArray EepromKey(int byte) {
    return "eeprom." + QByteArray::number(byte, 16).rightJustified(2, '0').toUpper();
}

// The parameter a byte of the EEPROM block holds, in the words of the EEPROM window.
QString EepromMeaning(int byte, const QByteArray& block) {
    // The customer code spans several bytes, and each of them gets the whole code as its meaning;
    // a list of another kind covers just its first byte. A code that its list does not hold gives
    // the label alone, and a byte outside the lists is described as reserved.
    for (const eeprom::ParameterList& list : eeprom::ParameterLists()) {
        const int width = list.kind == eeprom::ListKind::CustomerCode ? 3 : 1;
        if (byte < list.firstByte || byte >= list.firstByte + width) continue;
        QString meaning = QString::fromUtf8(list.label);
        if (list.kind == eeprom::ListKind::CustomerCode)
            return meaning + QStringLiteral(": ") +
                   QString::fromLatin1(block.mid(list.firstByte, 3));
        const auto code = static_cast<std::uint8_t>(block.at(byte));
        for (const eeprom::Entry& e : list.entries)
            if (e.code == code) return meaning + QStringLiteral(": ") + QString::fromUtf8(e.text);
        return meaning;
    }
    return QStringLiteral("保留");
}

QString ConfigMeaning(const QByteArray& config) {
    const auto lines = ConfigLines(config);
    QStringList parts;
    for (int row = 0; row < kConfigRowCount; ++row)
        parts << ConfigRowLabel(row) + QStringLiteral(": ") + lines[static_cast<std::size_t>(row)];
    return parts.join(QStringLiteral("; "));
}

// True for an empty text as well, so a caller that needs at least one character has to check the
// size itself, as Fits does.
bool AllOf(const QByteArray& text, bool (*ok)(char)) {
    return std::all_of(text.begin(), text.end(), ok);
}
bool HexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
// The capture counter is kept and sent as characters, so 1f and 1F would be different values.
// EEPROM and configuration digits are decoded to bytes, where case makes no difference, and use
// HexDigit.
bool UpperHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}
bool Decimal(char c) {
    return c >= '0' && c <= '9';
}
bool Printable(char c) {
    return c >= 0x20 && c <= 0x7E;
}

// Which bytes a reader answer holds, for a message or a comment: printable ASCII as it is,
// anything else as \xNN, so that no answer can break a line of the file.
QByteArray Shown(const QByteArray& value) {
    // The backslash is escaped too, so a \x in the result is always an escape: the bytes 41 0A
    // become A\x0A, and a lone backslash becomes \x5C.
    QByteArray out;
    for (const char c : value) {
        if (Printable(c) && c != '\\')
            out += c;
        else
            out += "\\x" + QByteArray(1, c).toHex().toUpper();
    }
    return out;
}

QString Hex2(std::uint8_t byte) {
    return QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
}

// An EEPROM byte as the EEPROM window lets a user set it: a code of its list, an ASCII character
// of the customer code, '0' where no list sets the byte.
std::optional<QString> EepromRefusal(int b, const QByteArray& value) {
    // fromHex skips characters that are not hex digits, so the shape is checked first; after that,
    // at(0) is sure to exist.
    if (value.size() != 2 || !AllOf(value, HexDigit))
        return QStringLiteral("的值应为两位十六进制数");
    const auto byte = static_cast<std::uint8_t>(QByteArray::fromHex(value).at(0));
    for (const eeprom::ParameterList& list : eeprom::ParameterLists()) {
        const QString label = QString::fromUtf8(list.label);
        if (list.kind == eeprom::ListKind::CustomerCode) {
            if (b < list.firstByte || b >= list.firstByte + eeprom::kCustomerCodeLength) continue;
            if (byte <= 0x7F) return std::nullopt;
            return QStringLiteral("的值 %1 不是 ASCII 字符, %2只能由 ASCII 字符组成")
                .arg(Hex2(byte), label);
        }
        if (list.firstByte != b) continue;
        // From here the byte is known to belong to this list. If no entry has its code, the
        // refusal names the choices collected on the way, and no later list is tried.
        QStringList choices;
        for (const eeprom::Entry& e : list.entries) {
            if (e.code == byte) return std::nullopt;
            choices << Hex2(e.code) + QLatin1Char(' ') + QString::fromUtf8(e.text);
        }
        return QStringLiteral("的值 %1 不是%2的选项 (%3)")
            .arg(Hex2(byte), label, choices.join(QStringLiteral(", ")));
    }
    if (byte == eeprom::kFiller) return std::nullopt;
    return QStringLiteral("是保留字节, 只能是 %1").arg(Hex2(eeprom::kFiller));
}

// The configuration as the report "卡机配置状况" can show it.
std::optional<QString> ConfigRefusal(const QByteArray& value) {
    if (value.size() != 2 * kConfigSnapshotSize || !AllOf(value, HexDigit))
        return QStringLiteral("的值应为20 位十六进制数");
    const QByteArray bytes = QByteArray::fromHex(value);
    for (int i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(bytes.at(i));
        if (!ConfigByteShown(i, byte))
            return QStringLiteral("的字节 %1 (%2) 的值 %3 不是卡机配置状况能显示的值")
                .arg(i)
                .arg(ConfigRowLabel(ConfigRowOfByte(i)), Hex2(byte));
    }
    return std::nullopt;
}

// The serial number and the counters as the page "扩展功能" lets a user write them.
std::optional<QString> Fits(const QByteArray& value, int longest, bool (*ok)(char),
                            const QString& what) {
    if (value.isEmpty() || value.size() > longest || !AllOf(value, ok))
        return QStringLiteral("的值应为") + what;
    return std::nullopt;
}

// Every setting the file holds, in the order it holds them.
std::vector<QByteArray> Keys() {
    // ParseSettings uses this list both to recognise a name and to find missing ones, so a setting
    // added here also needs its branch in Refusal and ValueOf and a line in FormatSettings. The
    // format line is not a setting and is left out.
    std::vector<QByteArray> keys;
    for (int b = 0; b < eeprom::kBlockLength; ++b) keys.push_back(EepromKey(b));
    keys.push_back(kConfigKey);
    keys.push_back(kSerialKey);
    for (const CounterKey& c : kUsageCounters) keys.push_back(c.key);
    keys.push_back(kCaptureKey);
    return keys;
}

// Why `value` cannot go back into a reader as the setting `key` (a text to follow the key's
// name), or nothing when it can.
std::optional<QString> Refusal(const QByteArray& key, const QByteArray& value) {
    for (int b = 0; b < eeprom::kBlockLength; ++b)
        if (key == EepromKey(b)) return EepromRefusal(b, value);
    if (key == kConfigKey) return ConfigRefusal(value);
    if (key == kSerialKey)
        return Fits(value, kSerialMax, Printable, QStringLiteral("1 到 18 个 ASCII 字符"));
    if (key == kCaptureKey)
        return Fits(value, kCaptureWidth, UpperHexDigit, QStringLiteral("1 到 3 个字符 0-9、A-F"));
    // Whatever is not matched above is judged as a usage counter, so the key must be one of
    // Keys(); ParseSettings rejects unknown names before it calls this.
    return Fits(value, kUsageWidth, Decimal, QStringLiteral("1 到 8 位十进制数"));
}

// A setting's value as the file holds it.
QByteArray ValueOf(const ReaderSettings& s, const QByteArray& key) {
    for (int b = 0; b < eeprom::kBlockLength; ++b)
        if (key == EepromKey(b)) return s.eeprom.mid(b, 1).toHex().toUpper();
    if (key == kConfigKey) return s.config.toHex().toUpper();
    if (key == kSerialKey) return s.serial;
    if (key == kCaptureKey) return s.capture;
    for (std::size_t i = 0; i < std::size(kUsageCounters); ++i)
        if (key == kUsageCounters[i].key) return s.usage[i];
    return {};
}

// A value the reader would not take: its shown form and why, or nothing.
std::optional<std::pair<QByteArray, QString>> Unwritable(const ReaderSettings& s,
                                                         const QByteArray& key) {
    // The skip list wins over the field, because after ParseSettings the field of a skipped
    // setting holds no real value. Its escaped text can pass Refusal: a serial number stored as
    // \x01AB is six printable characters, and then the fallback reason is given.
    if (const auto skipped = s.skipped.find(key); skipped != s.skipped.end())
        return std::pair{skipped->second,
                         Refusal(key, skipped->second).value_or(QStringLiteral("在文件中已跳过"))};
    const QByteArray value = ValueOf(s, key);
    if (const auto why = Refusal(key, value)) return std::pair{Shown(value), *why};
    return std::nullopt;
}

// It starts with '#', like an explanation, so ParseSettings has to test for it before it drops
// comment lines.
const char kSkippedPrefix[] = "# 跳过:";

void Comment(QByteArray& out, const QString& text) {
    out += "# " + text.toUtf8() + '\n';
}

void Setting(QByteArray& out, const ReaderSettings& s, const QByteArray& key) {
    if (const auto unwritable = Unwritable(s, key)) {
        Comment(out, QStringLiteral("读卡器的这个值不能写回, 恢复时跳过: %1 %2")
                         .arg(QString::fromLatin1(key), unwritable->second));
        out += kSkippedPrefix + (" " + key) + " = " + unwritable->first + '\n';
        return;
    }
    out += key + " = " + ValueOf(s, key) + '\n';
}

}  // namespace

QByteArray FormatSettings(const ReaderSettings& s) {
    QByteArray out;
    Comment(out, QStringLiteral(
                     "qrdtool 读卡器参数备份。以 # 开头的行是说明, 其余每行一项: 名称 = 值。"));
    out += QByteArray(kFormatKey) + " = " + QByteArray::number(kFormatVersion) + '\n';
    out += '\n';
    Comment(out, QStringLiteral("EEPROM参数, 每字节两位十六进制数"));
    for (int b = 0; b < eeprom::kBlockLength; ++b) {
        Comment(out,
                QStringLiteral("字节 %1 %2")
                    .arg(QString::fromLatin1(EepromKey(b).mid(7)), EepromMeaning(b, s.eeprom)));
        Setting(out, s, EepromKey(b));
    }
    out += '\n';
    Comment(out, QStringLiteral("卡机配置状况, 10 字节十六进制: ") + ConfigMeaning(s.config));
    Setting(out, s, kConfigKey);
    Comment(out, QStringLiteral("卡机序列号"));
    Setting(out, s, kSerialKey);
    for (std::size_t i = 0; i < std::size(kUsageCounters); ++i) {
        Comment(out, QString::fromUtf8(kUsageCounters[i].meaning));
        Setting(out, s, kUsageCounters[i].key);
    }
    Comment(out, QStringLiteral("没收卡计数器"));
    Setting(out, s, kCaptureKey);
    return out;
}

QStringList UnwritableSettings(const ReaderSettings& s) {
    QStringList out;
    // The three values go into one arg call so that a percent sign in a reader's answer is not
    // taken for a place marker, as it could be with chained calls.
    for (const QByteArray& key : Keys())
        if (const auto unwritable = Unwritable(s, key))
            out << QStringLiteral("%1 = %2 (%1 %3)")
                       .arg(QString::fromLatin1(key), QString::fromLatin1(unwritable->first),
                            unwritable->second);
    return out;
}

Loaded<ReaderSettings> ParseSettings(const QByteArray& content, const QString& fileName) {
    const auto fail = [&](int line, const QString& what) -> Loaded<ReaderSettings> {
        return {std::nullopt, FileProblem(fileName, line, what)};
    };
    const std::vector<QByteArray> keys = Keys();
    // Holds the skipped settings and the format line as well as plain values, so a setting that
    // appears once plainly and once as a skip line counts as given twice.
    std::map<QByteArray, std::pair<QByteArray, int>> values;  // value, line
    std::map<QByteArray, QByteArray> skipped;
    const QList<QByteArray> lines = content.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const int lineNumber = i + 1;
        QByteArray line = lines[i];
        // An editor may have put a UTF-8 byte order mark before the text; left in place it would
        // hide the '#' or become part of the first name.
        if (i == 0 && line.startsWith("\xEF\xBB\xBF")) line.remove(0, 3);
        // Trimming also takes the carriage return of CRLF line ends, since the split is on the
        // line feed only.
        line = line.trimmed();
        const bool skip = line.startsWith(kSkippedPrefix);
        // std::size counts the terminating zero of the array, hence the 1 less. The rest of the
        // line is then split like a plain setting.
        if (skip) line.remove(0, qsizetype(std::size(kSkippedPrefix) - 1));
        if (line.isEmpty() || (!skip && line.startsWith('#'))) continue;
        // Only the first '=' separates, so a serial number may contain one: serial = A=1 gives the
        // value A=1.
        const qsizetype equals = line.indexOf('=');
        if (equals < 0) return fail(lineNumber, QStringLiteral("不是 \"名称 = 值\" 的形式"));
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1).trimmed();
        const bool known = std::find(keys.begin(), keys.end(), key) != keys.end();
        if (key == kFormatKey && !skip) {
            bool ok = false;
            const int version = value.toInt(&ok);
            if (!ok || version < 1)
                return fail(
                    lineNumber,
                    QStringLiteral("格式版本 \"%1\" 不是正整数").arg(QString::fromUtf8(value)));
            if (version > kFormatVersion)
                return fail(
                    lineNumber,
                    QStringLiteral("文件由较新版本的程序保存 (格式 %1), 本程序只认识格式 %2")
                        .arg(version)
                        .arg(kFormatVersion));
        } else if (!known) {
            return fail(lineNumber, QStringLiteral("不认识的设置 \"%1\", 可能来自较新版本的程序")
                                        .arg(QString::fromUtf8(key.left(40))));
        } else if (!skip) {
            if (const auto why = Refusal(key, value))
                return fail(lineNumber, QString::fromLatin1(key) + QLatin1Char(' ') + *why);
        }
        if (const auto seen = values.find(key); seen != values.end())
            return fail(lineNumber, QStringLiteral("%1 已在第 %2 行给出")
                                        .arg(QString::fromLatin1(key))
                                        .arg(seen->second.second));
        values[key] = {value, lineNumber};
        if (skip) skipped[key] = value;
    }
    // These checks wait for the whole file, since the settings may stand in any order. They pass 0
    // because no single line is to blame.
    if (!values.count(kFormatKey))
        return fail(0, QStringLiteral("缺少 format 行, 不是参数备份文件"));
    for (const QByteArray& key : keys)
        if (!values.count(key))
            return fail(0, QStringLiteral("缺少设置 %1").arg(QString::fromLatin1(key)));

    // A skipped setting keeps a harmless stand-in; a restore never writes it.
    const auto value = [&](const QByteArray& key, const QByteArray& standIn) {
        return skipped.count(key) ? standIn : values[key].first;
    };
    ReaderSettings s;
    // A skipped byte becomes the filler, so the block keeps its full length and the later bytes
    // keep their places.
    for (int b = 0; b < eeprom::kBlockLength; ++b)
        s.eeprom += QByteArray::fromHex(value(EepromKey(b), Hex2(eeprom::kFiller).toLatin1()));
    s.config = QByteArray::fromHex(value(kConfigKey, QByteArray(2 * kConfigSnapshotSize, '0')));
    s.serial = value(kSerialKey, {});
    // Short numbers are padded to full width so that they compare equal to the reader's answer: 42
    // becomes 00000042 and, for the capture counter below, 1F becomes 01F. Skipped counters stay
    // empty.
    for (std::size_t i = 0; i < std::size(kUsageCounters); ++i)
        if (!skipped.count(kUsageCounters[i].key))
            s.usage[i] = values[kUsageCounters[i].key].first.rightJustified(kUsageWidth, '0');
    if (!skipped.count(kCaptureKey))
        s.capture = values[kCaptureKey].first.rightJustified(kCaptureWidth, '0');
    // Moved last, because the steps above and the lambda they use still read the map.
    s.skipped = std::move(skipped);
    return {std::move(s), {}};
}

QStringList SettingsDifferences(const ReaderSettings& reader, const ReaderSettings& file,
                                bool records) {
    QStringList out;
    const auto differ = [&](const QByteArray& key, const QString& meaning, const QByteArray& r,
                            const QByteArray& f) {
        if (r != f && !file.skipped.count(key))
            out << QStringLiteral("%1 (%2): 读卡器 %3, 文件 %4")
                       .arg(QString::fromLatin1(key), meaning, QString::fromLatin1(r),
                            QString::fromLatin1(f));
    };
    // The meaning shown is that of the file's value, the one a restore would write.
    for (int b = 0; b < eeprom::kBlockLength; ++b)
        differ(EepromKey(b), EepromMeaning(b, file.eeprom),
               reader.eeprom.mid(b, 1).toHex().toUpper(), file.eeprom.mid(b, 1).toHex().toUpper());
    // The configuration is only reported: RestoreSteps builds no command for it, so this list can
    // have entries while there is nothing to write.
    differ(kConfigKey, QStringLiteral("卡机配置, 随EEPROM参数在复位后生效"),
           reader.config.toHex().toUpper(), file.config.toHex().toUpper());
    if (!records) return out;
    differ(kSerialKey, QStringLiteral("卡机序列号"), reader.serial, file.serial);
    for (std::size_t i = 0; i < std::size(kUsageCounters); ++i)
        differ(kUsageCounters[i].key, QString::fromUtf8(kUsageCounters[i].meaning), reader.usage[i],
               file.usage[i]);
    differ(kCaptureKey, QStringLiteral("没收卡计数器"), reader.capture, file.capture);
    return out;
}

namespace {

const QString kBackupTitle = QStringLiteral("参数备份");
const QString kRestoreTitle = QStringLiteral("参数恢复");

// The commands of one backup or restore: the first guards the port and clears the log; a
// reply that is not positive ends the work.
class Work {
  public:
    explicit Work(const CommandContext& context) : context_(context) {}

    // Returns the data of a positive reply, or nullopt if none came. The callback writes to a
    // local variable, so the result depends on run() having called it before it returns.
    std::optional<QByteArray> send(std::uint8_t cm, std::uint8_t pm, const QByteArray& data) {
        std::optional<QByteArray> answer;
        const bool first = first_;
        first_ = false;
        context_.runner.run({
            .build = Fixed({cm, pm, data}),
            .onPositive = [&](const Reply& r) { answer = r.data(); },
            .options = {.portGuard = first, .clearLog = first},
        });
        return answer;
    }

  private:
    const CommandContext& context_;
    bool first_ = true;
};

QByteArray BlockAddress() {
    QByteArray a;
    a.append(static_cast<char>(eeprom::kBlockStart))
        .append(static_cast<char>(eeprom::kBlockLength));
    return a;
}

// The reader's settings, or nullopt after the reader's or the link's message.
std::optional<ReaderSettings> ReadSettings(Work& work, Prompter& prompter) {
    ReaderSettings s;
    const auto eepromBytes = work.send(cmd::kEeprom, eeprom::kReadPm, BlockAddress());
    if (!eepromBytes) return std::nullopt;
    const auto config = work.send(cmd::kConfiguration, '0', {});
    if (!config) return std::nullopt;
    const auto serial = work.send(cmd::kSerialNumber, '0', QByteArray(1, char(kSerialMax)));
    if (!serial) return std::nullopt;
    // Checked before the cuts below, because later code indexes the block up to its full length
    // with at(). Extra bytes at the end are dropped.
    if (eepromBytes->size() < eeprom::kBlockLength || config->size() < kConfigSnapshotSize) {
        prompter.warning(QStringLiteral("警告"), QStringLiteral("读卡器回答的参数不完整"));
        return std::nullopt;
    }
    s.eeprom = eepromBytes->left(eeprom::kBlockLength);
    s.config = config->left(kConfigSnapshotSize);
    // ParseSettings trims the value it reads, so blanks around the serial number must go here too;
    // otherwise a saved serial number would differ from the same one in the reader.
    s.serial = serial->trimmed();
    for (std::size_t i = 0; i < std::size(kUsageCounters); ++i) {
        const auto value =
            work.send(cmd::kUsageCounter, '0', QByteArray(1, char(kUsageCounters[i].selector)));
        if (!value) return std::nullopt;
        s.usage[i] = *value;
    }
    const auto capture = work.send(cmd::kCaptureCounter, '0', {});
    if (!capture) return std::nullopt;
    s.capture = *capture;
    return s;
}

struct Backup {
    const CommandContext* context;
    QCheckBox* records;
};

// What the user was told, kept in the reader's history with the file's name.
void Remember(const Backup& b, HistoryKind kind, const QString& path, const QString& summary) {
    // The folder is not kept. The tick is recorded for a restore alone, since a backup covers the
    // serial number and counters whether it is set or not.
    QJsonObject detail{{QStringLiteral("file"), QFileInfo(path).fileName()},
                       {QStringLiteral("summary"), summary}};
    if (kind == HistoryKind::SettingsRestore)
        detail.insert(QStringLiteral("records"), b.records->isChecked());
    b.context->runner.history().record(kind, detail);
}

void BackUp(const Backup& b) {
    Prompter& prompter = b.context->prompter;
    Work work(*b.context);
    // The reader is read before a file name is asked for, so a failed read ends the backup with no
    // file dialog and no file.
    const auto settings = ReadSettings(work, prompter);
    if (!settings) return;
    const auto path = prompter.saveFileName(DumpDialog(
        kBackupTitle, QStringLiteral("参数备份"), QStringLiteral("*.txt"), QStringLiteral("txt")));
    if (!path || !WriteDumpFile(prompter, *path, FormatSettings(*settings))) return;
    const QString saved =
        QStringLiteral("读卡器参数已保存到 %1").arg(QDir::toNativeSeparators(*path));
    const QStringList unwritable = UnwritableSettings(*settings);
    if (unwritable.isEmpty()) {
        Remember(b, HistoryKind::SettingsBackup, *path, saved);
        prompter.information(kBackupTitle, saved);
        return;
    }
    const QString message = saved +
                            QStringLiteral(
                                "\r\n\r\n读卡器的以下值不能写回读卡器, 在文件中保存为"
                                "注释, 恢复时跳过:\r\n") +
                            unwritable.join(QStringLiteral("\r\n"));
    Remember(b, HistoryKind::SettingsBackup, *path, message);
    prompter.warning(kBackupTitle, message);
}

// One write of a restore: what it restores, in the words of the report, and the command.
struct RestoreStep {
    QString what;
    std::uint8_t cm;
    std::uint8_t pm;
    QByteArray data;
};

std::vector<RestoreStep> RestoreSteps(const ReaderSettings& reader, const ReaderSettings& file,
                                      bool records) {
    // The order of this list is the order of writing: EEPROM, serial number, usage counters,
    // capture counter. After a refusal the later ones stay unwritten.
    std::vector<RestoreStep> steps;
    // Bytes the file skips keep what the reader holds; the block goes only when a byte differs.
    QByteArray block = file.eeprom;
    for (int b = 0; b < eeprom::kBlockLength; ++b)
        if (file.skipped.count(EepromKey(b))) block[b] = reader.eeprom.at(b);
    if (block != reader.eeprom)
        steps.push_back(
            {QStringLiteral("EEPROM参数"), cmd::kEeprom, eeprom::kWritePm, BlockAddress() + block});
    if (!records) return steps;
    const auto wanted = [&](const QByteArray& key, const QByteArray& r, const QByteArray& f) {
        return !file.skipped.count(key) && r != f;
    };
    // The data starts with the length as a binary byte: ABC is sent as 03 41 42 43. The length is
    // 1 to 18 here, because a value that is not skipped has passed Refusal.
    if (wanted(kSerialKey, reader.serial, file.serial))
        steps.push_back({QStringLiteral("卡机序列号 (serial)"), cmd::kSerialNumber, '1',
                         char(file.serial.size()) + file.serial});
    // The selector goes before the digits: counter.ic with the value 42 is sent as the characters
    // 100000042.
    for (std::size_t i = 0; i < std::size(kUsageCounters); ++i)
        if (wanted(kUsageCounters[i].key, reader.usage[i], file.usage[i]))
            steps.push_back(
                {QStringLiteral("%1 (%2)").arg(QString::fromUtf8(kUsageCounters[i].meaning),
                                               QString::fromLatin1(kUsageCounters[i].key)),
                 cmd::kUsageCounter, '1', char(kUsageCounters[i].selector) + file.usage[i]});
    if (wanted(kCaptureKey, reader.capture, file.capture))
        steps.push_back({QStringLiteral("没收卡计数器 (counter.capture)"), cmd::kCaptureCounter,
                         '1', file.capture});
    return steps;
}

QString Names(const QStringList& names) {
    return names.isEmpty() ? QStringLiteral("无") : names.join(QStringLiteral(", "));
}

void Restore(const Backup& b) {
    Prompter& prompter = b.context->prompter;
    const auto path = prompter.openFileName(
        DumpDialog(kRestoreTitle, QStringLiteral("参数备份"), QStringLiteral("*.txt")));
    if (!path) return;
    const auto content = ReadDumpFile(prompter, *path);
    if (!content) return;
    // The whole file is parsed before Work sends its first command, so a file that is refused
    // costs no exchange with the reader.
    const Loaded<ReaderSettings> loaded = ParseSettings(*content, *path);
    if (!loaded.value) {
        prompter.warning(QStringLiteral("警告"), loaded.error);
        return;
    }
    const ReaderSettings& file = *loaded.value;
    const bool records = b.records->isChecked();
    Work work(*b.context);
    const auto reader = ReadSettings(work, prompter);
    if (!reader) return;
    QString skippedNote;
    QStringList skipped;
    for (const auto& [key, value] : file.skipped)
        if (records || key.startsWith("eeprom.") || key == kConfigKey)
            skipped << QString::fromUtf8(key + " = " + value);
    if (!skipped.isEmpty()) {
        skippedNote =
            QStringLiteral("\r\n\r\n文件中以下值不能写回, 已跳过, 读卡器保留自己的值:\r\n") +
            skipped.join(QStringLiteral("\r\n"));
    }
    const QStringList differences = SettingsDifferences(*reader, file, records);
    const std::vector<RestoreStep> steps = RestoreSteps(*reader, file, records);
    // If only the configuration differs, there is a difference but no step, and the message says
    // that it cannot be written. A step without a difference cannot occur, as both lists compare
    // the same values and leave out the same skipped settings.
    if (differences.isEmpty() || steps.empty()) {
        const QString message =
            (differences.isEmpty() ? QStringLiteral("读卡器的参数与文件相同, 不需要写入")
                                   : QStringLiteral("以下参数与读卡器不同, 但不能写入读卡器:\r\n") +
                                         differences.join(QStringLiteral("\r\n"))) +
            skippedNote;
        Remember(b, HistoryKind::SettingsRestore, *path, message);
        prompter.information(kRestoreTitle, message);
        return;
    }
    if (prompter.question(
            kRestoreTitle,
            QStringLiteral("以下参数与读卡器不同:\r\n%1%2\r\n\r\n把文件中的参数写入读卡器吗?")
                .arg(differences.join(QStringLiteral("\r\n")), skippedNote),
            PromptButtons::OkCancel) != PromptAnswer::Ok)
        return;
    QStringList written;
    bool eepromWritten = false;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const RestoreStep& step = steps[i];
        if (!work.send(step.cm, step.pm, step.data)) {
            // The reader has said why; what matters now is what it holds.
            QStringList notWritten;
            // Starts at i, so the refused step itself counts as not written. With steps for
            // EEPROM, serial number and one counter and a refused serial number, the report names
            // EEPROM as written and the other two as not written.
            for (std::size_t k = i; k < steps.size(); ++k) notWritten << steps[k].what;
            const QString message =
                QStringLiteral(
                    "读卡器拒绝了 %1, 恢复在此停止, 读卡器的参数只恢复了一部分。\r\n"
                    "已写入: %2\r\n未写入: %3")
                    .arg(step.what, Names(written), Names(notWritten)) +
                skippedNote;
            Remember(b, HistoryKind::SettingsRestore, *path, message);
            prompter.warning(kRestoreTitle, message);
            // This must not be a return: an EEPROM block written before the refusal still needs
            // the reset that is offered below.
            break;
        }
        written << step.what;
        eepromWritten = eepromWritten || step.cm == cmd::kEeprom;
        // Reported inside the loop, after the last step, because the code below the loop is also
        // reached after a refusal.
        if (i + 1 == steps.size()) {
            const QString message = QStringLiteral("参数已写入读卡器") + skippedNote;
            Remember(b, HistoryKind::SettingsRestore, *path, message);
            prompter.information(kRestoreTitle, message);
        }
    }
    // The question is put only if the block was really written; a restore of nothing but the
    // serial number or counters ends here.
    if (!eepromWritten ||
        prompter.question(QStringLiteral("信息"),
                          QStringLiteral("修改EEPROM必须复位读卡器才能有效！现在就复位读卡器吗？"),
                          PromptButtons::YesNo) != PromptAnswer::Yes)
        return;
    // Sent through the same Work, so it is not a first command and does not ask for the log of the
    // restore to be cleared.
    work.send(cmd::kInitialise, cmd::init::kToGateCounting, {});
}

}  // namespace

void AddSettingsBackup(QBoxLayout* layout, const CommandContext& context) {
    auto* records = new QCheckBox(QStringLiteral("同时恢复序列号和计数器"));
    records->setObjectName(QStringLiteral("SettingsRestoreRecordsCheck"));
    // The button handlers keep the address of context, so it must outlive the buttons.
    const Backup b{&context, records};
    QPushButton* backup =
        AddButton(layout, "SettingsBackupBtn", kBackupTitle, context, [b] { BackUp(b); });
    // Restore opens a file dialog before its first command, so the guard has to come ahead of it.
    // BackUp begins with a command, and that one carries the port guard itself.
    QPushButton* restore = AddButton(layout, "SettingsRestoreBtn", kRestoreTitle, context, [b] {
        b.context->runner.openAfterGuard([&] { Restore(b); });
    });
    layout->addWidget(records);
    // The casts give the braced list a single element type; with QPushButton* and QCheckBox* mixed
    // it could not be deduced.
    for (QWidget* control : {static_cast<QWidget*>(backup), static_cast<QWidget*>(restore),
                             static_cast<QWidget*>(records)})
        context.serviceControls.add(control);
}

}  // namespace qrd
