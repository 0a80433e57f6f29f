#include "settingsbackup.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDir>
#include <QPushButton>
#include <algorithm>
#include <map>
#include <memory>

#include "commandbuttons.h"
#include "commandcontext.h"
#include "commandrunner.h"
#include "commands.h"
#include "configtexts.h"
#include "dumpfiles.h"
#include "eepromparams.h"

namespace qrd {

namespace {

constexpr int kFormatVersion = 1;
constexpr int kSerialMax = 18;
constexpr int kUsageWidth = 8;
constexpr int kCaptureWidth = 3;

struct CounterKey {
    const char* key;
    const char* meaning;  // UTF-8
    std::uint8_t selector;
};
constexpr CounterKey kUsageCounters[] = {
    {"counter.dispense", "读发卡栈发卡次数 (十进制)", '0'},
    {"counter.ic", "读IC卡触点使用次数 (十进制)", '1'},
    {"counter.rf", "读移动卡到RF卡位次数 (十进制)", '2'},
};
const char kCaptureKey[] = "counter.capture";
const char kSerialKey[] = "serial";
const char kConfigKey[] = "config";
const char kFormatKey[] = "format";

QByteArray EepromKey(int byte) {
    return "eeprom." + QByteArray::number(byte, 16).rightJustified(2, '0').toUpper();
}

// The parameter a byte of the EEPROM block holds, in the words of the EEPROM window.
QString EepromMeaning(int byte, const QByteArray& block) {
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

bool AllOf(const QByteArray& text, bool (*ok)(char)) {
    return std::all_of(text.begin(), text.end(), ok);
}
bool HexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
bool UpperHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}
bool Decimal(char c) {
    return c >= '0' && c <= '9';
}
bool Printable(char c) {
    return c >= 0x20 && c <= 0x7E;
}

// Every setting the file holds, by name, with what a value must look like.
struct Shape {
    QString what;  // said when a value does not fit
    bool (*fits)(const QByteArray&);
};

std::map<QByteArray, Shape> Shapes() {
    std::map<QByteArray, Shape> shapes;
    for (int b = 0; b < eeprom::kBlockLength; ++b)
        shapes[EepromKey(b)] = {QStringLiteral("两位十六进制数"), [](const QByteArray& v) {
                                    return v.size() == 2 && AllOf(v, HexDigit);
                                }};
    shapes[kConfigKey] = {QStringLiteral("20 位十六进制数"), [](const QByteArray& v) {
                              return v.size() == 2 * kConfigSnapshotSize && AllOf(v, HexDigit);
                          }};
    shapes[kSerialKey] = {QStringLiteral("1 到 18 个 ASCII 字符"), [](const QByteArray& v) {
                              return !v.isEmpty() && v.size() <= kSerialMax && AllOf(v, Printable);
                          }};
    for (const CounterKey& c : kUsageCounters)
        shapes[c.key] = {QStringLiteral("1 到 8 位十进制数"), [](const QByteArray& v) {
                             return !v.isEmpty() && v.size() <= kUsageWidth && AllOf(v, Decimal);
                         }};
    shapes[kCaptureKey] = {QStringLiteral("1 到 3 个字符 0-9、A-F"), [](const QByteArray& v) {
                               return !v.isEmpty() && v.size() <= kCaptureWidth &&
                                      AllOf(v, UpperHexDigit);
                           }};
    return shapes;
}

void Comment(QByteArray& out, const QString& text) {
    out += "# " + text.toUtf8() + '\n';
}

void Setting(QByteArray& out, const QByteArray& key, const QByteArray& value) {
    out += key + " = " + value + '\n';
}

}  // namespace

QByteArray FormatSettings(const ReaderSettings& s) {
    QByteArray out;
    Comment(out, QStringLiteral(
                     "qrdtool 读卡器参数备份。以 # 开头的行是说明, 其余每行一项: 名称 = 值。"));
    Setting(out, kFormatKey, QByteArray::number(kFormatVersion));
    out += '\n';
    Comment(out, QStringLiteral("EEPROM参数, 每字节两位十六进制数"));
    for (int b = 0; b < eeprom::kBlockLength; ++b) {
        Comment(out,
                QStringLiteral("字节 %1 %2")
                    .arg(QString::fromLatin1(EepromKey(b).mid(7)), EepromMeaning(b, s.eeprom)));
        Setting(out, EepromKey(b), s.eeprom.mid(b, 1).toHex().toUpper());
    }
    out += '\n';
    Comment(out, QStringLiteral("卡机配置状况, 10 字节十六进制: ") + ConfigMeaning(s.config));
    Setting(out, kConfigKey, s.config.toHex().toUpper());
    Comment(out, QStringLiteral("卡机序列号"));
    Setting(out, kSerialKey, s.serial);
    for (std::size_t i = 0; i < std::size(kUsageCounters); ++i) {
        Comment(out, QString::fromUtf8(kUsageCounters[i].meaning));
        Setting(out, kUsageCounters[i].key, s.usage[i]);
    }
    Comment(out, QStringLiteral("没收卡计数器"));
    Setting(out, kCaptureKey, s.capture);
    return out;
}

Loaded<ReaderSettings> ParseSettings(const QByteArray& content, const QString& fileName) {
    const auto fail = [&](int line, const QString& what) -> Loaded<ReaderSettings> {
        return {std::nullopt, FileProblem(fileName, line, what)};
    };
    const std::map<QByteArray, Shape> shapes = Shapes();
    std::map<QByteArray, std::pair<QByteArray, int>> values;  // value, line
    const QList<QByteArray> lines = content.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const int lineNumber = i + 1;
        QByteArray line = lines[i];
        if (i == 0 && line.startsWith("\xEF\xBB\xBF")) line.remove(0, 3);
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        const qsizetype equals = line.indexOf('=');
        if (equals < 0) return fail(lineNumber, QStringLiteral("不是 \"名称 = 值\" 的形式"));
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1).trimmed();
        if (key == kFormatKey) {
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
        } else {
            const auto shape = shapes.find(key);
            if (shape == shapes.end())
                return fail(lineNumber,
                            QStringLiteral("不认识的设置 \"%1\", 可能来自较新版本的程序")
                                .arg(QString::fromUtf8(key.left(40))));
            if (!shape->second.fits(value))
                return fail(lineNumber, QStringLiteral("%1 的值应为%2")
                                            .arg(QString::fromLatin1(key), shape->second.what));
        }
        if (const auto seen = values.find(key); seen != values.end())
            return fail(lineNumber, QStringLiteral("%1 已在第 %2 行给出")
                                        .arg(QString::fromLatin1(key))
                                        .arg(seen->second.second));
        values[key] = {value, lineNumber};
    }
    if (!values.count(kFormatKey))
        return fail(0, QStringLiteral("缺少 format 行, 不是参数备份文件"));
    for (const auto& [key, shape] : shapes)
        if (!values.count(key))
            return fail(0, QStringLiteral("缺少设置 %1").arg(QString::fromLatin1(key)));

    ReaderSettings s;
    for (int b = 0; b < eeprom::kBlockLength; ++b)
        s.eeprom += QByteArray::fromHex(values[EepromKey(b)].first);
    s.config = QByteArray::fromHex(values[kConfigKey].first);
    s.serial = values[kSerialKey].first;
    for (std::size_t i = 0; i < std::size(kUsageCounters); ++i)
        s.usage[i] = values[kUsageCounters[i].key].first.rightJustified(kUsageWidth, '0');
    s.capture = values[kCaptureKey].first.rightJustified(kCaptureWidth, '0');
    return {std::move(s), {}};
}

QStringList SettingsDifferences(const ReaderSettings& reader, const ReaderSettings& file,
                                bool records) {
    QStringList out;
    const auto differ = [&](const QByteArray& key, const QString& meaning, const QByteArray& r,
                            const QByteArray& f) {
        if (r != f)
            out << QStringLiteral("%1 (%2): 读卡器 %3, 文件 %4")
                       .arg(QString::fromLatin1(key), meaning, QString::fromLatin1(r),
                            QString::fromLatin1(f));
    };
    for (int b = 0; b < eeprom::kBlockLength; ++b)
        differ(EepromKey(b), EepromMeaning(b, file.eeprom),
               reader.eeprom.mid(b, 1).toHex().toUpper(), file.eeprom.mid(b, 1).toHex().toUpper());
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
    if (eepromBytes->size() < eeprom::kBlockLength || config->size() < kConfigSnapshotSize) {
        prompter.warning(QStringLiteral("警告"), QStringLiteral("读卡器回答的参数不完整"));
        return std::nullopt;
    }
    s.eeprom = eepromBytes->left(eeprom::kBlockLength);
    s.config = config->left(kConfigSnapshotSize);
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

void BackUp(const Backup& b) {
    Prompter& prompter = b.context->prompter;
    Work work(*b.context);
    const auto settings = ReadSettings(work, prompter);
    if (!settings) return;
    const auto path = prompter.saveFileName(DumpDialog(
        kBackupTitle, QStringLiteral("参数备份"), QStringLiteral("*.txt"), QStringLiteral("txt")));
    if (!path || !WriteDumpFile(prompter, *path, FormatSettings(*settings))) return;
    prompter.information(
        kBackupTitle, QStringLiteral("读卡器参数已保存到 %1").arg(QDir::toNativeSeparators(*path)));
}

void Restore(const Backup& b) {
    Prompter& prompter = b.context->prompter;
    const auto path = prompter.openFileName(
        DumpDialog(kRestoreTitle, QStringLiteral("参数备份"), QStringLiteral("*.txt")));
    if (!path) return;
    const auto content = ReadDumpFile(prompter, *path);
    if (!content) return;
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
    const QStringList differences = SettingsDifferences(*reader, file, records);
    if (differences.isEmpty()) {
        prompter.information(kRestoreTitle, QStringLiteral("读卡器的参数与文件相同, 不需要写入"));
        return;
    }
    if (prompter.question(
            kRestoreTitle,
            QStringLiteral("以下参数与读卡器不同:\r\n%1\r\n\r\n把文件中的参数写入读卡器吗?")
                .arg(differences.join(QStringLiteral("\r\n"))),
            PromptButtons::OkCancel) != PromptAnswer::Ok)
        return;
    if (!work.send(cmd::kEeprom, eeprom::kWritePm, BlockAddress() + file.eeprom)) return;
    if (records) {
        if (!work.send(cmd::kSerialNumber, '1', char(file.serial.size()) + file.serial)) return;
        for (std::size_t i = 0; i < std::size(kUsageCounters); ++i)
            if (!work.send(cmd::kUsageCounter, '1',
                           char(kUsageCounters[i].selector) + file.usage[i]))
                return;
        if (!work.send(cmd::kCaptureCounter, '1', file.capture)) return;
    }
    prompter.information(kRestoreTitle, QStringLiteral("参数已写入读卡器"));
    if (prompter.question(QStringLiteral("信息"),
                          QStringLiteral("修改EEPROM必须复位读卡器才能有效！现在就复位读卡器吗？"),
                          PromptButtons::YesNo) != PromptAnswer::Yes)
        return;
    work.send(cmd::kInitialise, cmd::init::kToGateCounting, {});
}

}  // namespace

void AddSettingsBackup(QBoxLayout* layout, const CommandContext& context) {
    auto* records = new QCheckBox(QStringLiteral("同时恢复序列号和计数器"));
    records->setObjectName(QStringLiteral("SettingsRestoreRecordsCheck"));
    const Backup b{&context, records};
    QPushButton* backup =
        AddButton(layout, "SettingsBackupBtn", kBackupTitle, context, [b] { BackUp(b); });
    QPushButton* restore = AddButton(layout, "SettingsRestoreBtn", kRestoreTitle, context, [b] {
        b.context->runner.openAfterGuard([&] { Restore(b); });
    });
    layout->addWidget(records);
    for (QWidget* control : {static_cast<QWidget*>(backup), static_cast<QWidget*>(restore),
                             static_cast<QWidget*>(records)})
        context.serviceControls.add(control);
}

}  // namespace qrd
