/*
 * Fills the extended page with the usage counters, the capture counter, the configuration report,
 * the serial number and the way into the EEPROM editor. BuildRecordsPage creates the widgets,
 * collects those the commands need in a RecordsPage and gives each button a handler with its own
 * copy of it. A handler passes the runner a build step, which reads the widgets and checks their
 * text, and a step for a positive reply, which shows the result. Text that cannot be sent raises
 * DataError during the build step, before there is a command.
 */
#include "records.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "commandbuttons.h"
#include "commandcontext.h"
#include "commandrunner.h"
#include "commands.h"
#include "eemain.h"
#include "hex.h"
#include "keyfilters.h"
#include "namedwidgets.h"
#include "prompter.h"
#include "readermain.h"
#include "recorddialogs.h"
#include "settingsbackup.h"

namespace qrd {

namespace {

// These widths serve both as the typing limit of the fields and as the exact number of digits
// sent, so the two cannot drift apart.
constexpr int kUsageCounterWidth = 8;
constexpr int kCaptureCounterWidth = 3;
// The read-serial command asks for the longest serial number there is.
constexpr std::uint8_t kSerialReadLength = WriteSn::kMaxSerialLength;

// The selector is used twice: as the id of the radio button and as the first data byte of the
// usage counter commands.
struct LifeOption {
    const char* caption;
    std::uint8_t selector;
};
constexpr LifeOption kLifeOptions[] = {
    {"读发卡栈发卡次数", '0'},
    {"读IC卡触点使用次数", '1'},
    {"读移动卡到RF卡位次数", '2'},
};

// The reader takes counters and serial numbers as single-byte characters of the PC's code
// page. Printable ASCII is the part every single-byte code page shares, so only that is sent;
// anything else would reach the reader as a different character on another PC.
QByteArray SingleByteText(const QString& text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar ch : text) {
        // Blank (0x20) and '~' (0x7E) are the outermost characters accepted; tabs, line breaks and
        // DEL are refused as well.
        if (ch.unicode() < 0x20 || ch.unicode() > 0x7E)
            throw DataError(QStringLiteral("no single-byte code: ") + ch);
        bytes.append(static_cast<char>(ch.unicode()));
    }
    return bytes;
}

// The reader expects a counter of exactly `width` characters; the user sees what is sent. A
// longer value (a reader that answered with more digits) cannot be sent as it stands.
QByteArray ZeroFilledCounter(QLineEdit* field, int width) {
    // Checked before the field is touched, so a value that is too long stays on screen as it was.
    if (field->text().size() > width)
        throw DataError(QStringLiteral("counter longer than %1 characters").arg(width));
    // With a width of 8, "123" becomes "00000123" and an empty field becomes eight zeros.
    // rightJustified() pads but does not shorten, hence the check above.
    field->setText(field->text().rightJustified(width, QLatin1Char('0')));
    return SingleByteText(field->text());
}

// A bundle of plain pointers that owns nothing, so it is cheap to copy into handlers. The context
// and the widgets must outlive every copy.
struct RecordsPage {
    const CommandContext* context;
    QButtonGroup* lifeOption;
    QLineEdit* lifeEdit;
    QLineEdit* tenKaEdit;

    CommandRunner& runner() const { return context->runner; }
    Prompter& prompter() const { return context->prompter; }
    QWidget* owner() const { return context->owner; }
    // The ids are the selector characters themselves, so no lookup is needed. checkedId() would be
    // -1 with no button checked; the page checks the first one when it is built.
    char selector() const { return static_cast<char>(lifeOption->checkedId()); }
    // A success box with the same text as its title but for the closing "成功".
    OnReply says(const QString& title) const {
        // The returned function captures the prompter and not `this`, since it may run after the
        // RecordsPage it was made from is gone.
        Prompter* p = &prompter();
        return [p, title](const Reply&) { p->information(title, title + QStringLiteral("成功")); };
    }
};

// The selector is read inside the build step, so the choice that counts is the one made when the
// command is built.
void ReadUsageCounter(const RecordsPage& p) {
    p.runner().run({
        .build = [p]() -> std::optional<CommandText> {
            return CommandText{cmd::kUsageCounter, cmd::record::kRead, QByteArray(1, p.selector())};
        },
        .onPositive =
            [p](const Reply& reply) {
                SetTextPastLimit(p.lifeEdit, reply.dataCharacters());
                // says() only makes a function; the second pair of brackets calls it with this
                // reply. The field is filled first, so the count is already there when the message
                // opens.
                p.says(QStringLiteral("读卡机使用次数"))(reply);
            },
    });
}

void InitialiseUsageCounter(const RecordsPage& p) {
    p.runner().run({
        .build = [p]() -> std::optional<CommandText> {
            const QByteArray counter = ZeroFilledCounter(p.lifeEdit, kUsageCounterWidth);
            // The selector goes in front of the counter: option '1' with "123" in the field sends
            // the nine bytes "100000123".
            return CommandText{cmd::kUsageCounter, cmd::record::kWrite, p.selector() + counter};
        },
        .onPositive = p.says(QStringLiteral("初始化操作记录")),
    });
}

void ReadCaptureCounter(const RecordsPage& p) {
    p.runner().run({
        .build = [p]() -> std::optional<CommandText> {
            // A failed read must not leave the previous value looking current.
            p.tenKaEdit->clear();
            // There is one capture counter, so unlike the usage counter the command carries no
            // selector.
            return CommandText{cmd::kCaptureCounter, cmd::record::kRead, {}};
        },
        .onPositive =
            [p](const Reply& reply) {
                SetTextPastLimit(p.tenKaEdit, reply.dataCharacters());
                p.says(QStringLiteral("读没收卡次数"))(reply);
            },
    });
}

// Sends the three digits alone: "7" in the field goes out as "007".
void InitialiseCaptureCounter(const RecordsPage& p) {
    p.runner().run({
        .build = [p]() -> std::optional<CommandText> {
            return CommandText{cmd::kCaptureCounter, cmd::record::kWrite,
                               ZeroFilledCounter(p.tenKaEdit, kCaptureCounterWidth)};
        },
        // The reader's own wording: the same texts as the usage counter.
        .onPositive = p.says(QStringLiteral("初始化操作记录")),
    });
}

void ShowConfiguration(const RecordsPage& p) {
    p.runner().run({
        .build = Fixed({cmd::kConfiguration, cmd::record::kRead, {}}),
        .onPositive =
            [p](const Reply& reply) {
                // At most ten bytes are passed on, so whatever follows them in the reply cannot
                // reach the dialog. A shorter reply gives a shorter array, which the dialog
                // accepts.
                ConfigForm form(reply.textFrom(6).left(10), p.owner());
                p.prompter().execDialog(form);
            },
    });
}

void ReadSerialNumber(const RecordsPage& p) {
    // The data is one byte with the value 18, not the two digits "18".
    p.runner().run({
        .build = Fixed({cmd::kSerialNumber, cmd::record::kRead,
                        QByteArray(1, static_cast<char>(kSerialReadLength))}),
        .onPositive =
            [p](const Reply& reply) {
                const QString SerialText = reply.dataCharacters();
                ReadSn form(SerialText, p.owner());
                p.prompter().execDialog(form);
            },
    });
}

// The dialog runs inside the build step, and its answer is checked there before a command exists.
void WriteSerialNumber(const RecordsPage& p) {
    p.runner().run({
        .build = [p]() -> std::optional<CommandText> {
            WriteSn form(p.owner());
            p.prompter().execDialog(form);
            // Cancelling and confirming an empty field both end without a command, so a serial
            // number of length zero is not written.
            if (!form.NewSerialConfirmed() || form.NewSerialText().isEmpty()) return std::nullopt;
            const QByteArray bytes = SingleByteText(form.NewSerialText());
            // The length goes first as a binary byte: "AB12" is sent as 0x04, then 'A', 'B', '1',
            // '2'. It is taken from the converted bytes, and the field's limit of 18 keeps it well
            // inside a char.
            return CommandText{cmd::kSerialNumber, cmd::record::kWrite,
                               static_cast<char>(bytes.size()) + bytes};
        },
        .onPositive = p.says(QStringLiteral("写卡机序列号")),
    });
}

QGroupBox* NewFrame(const char* objectName, const QString& caption) {
    auto* frame = new QGroupBox(caption);
    frame->setObjectName(QString::fromLatin1(objectName));
    return frame;
}

// "记录次数:" field "(十进制)" in one row.
QHBoxLayout* CounterRow(QLineEdit* field) {
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("记录次数:")));
    row->addWidget(field);
    row->addWidget(new QLabel(QStringLiteral("(十进制)")));
    row->addStretch(1);
    return row;
}

// The field starts as `width` zeros, which is the same form that ZeroFilledCounter produces.
QLineEdit* NewCounterField(const char* objectName, int width) {
    auto* field = new QLineEdit(QString(width, QLatin1Char('0')));
    field->setObjectName(QString::fromLatin1(objectName));
    SetTypingLimit(field, width);
    // Room for two digits more than the limit, and 8 pixels for the frame.
    field->setFixedWidth(field->fontMetrics().horizontalAdvance(QString(width + 2, u'0')) + 8);
    return field;
}

// The order matters: the three widget pointers in `p` must be set before `on` copies it. Widgets
// are created without a parent and get one through the layouts.
void BuildRecordsPage(const CommandContext& context, QVBoxLayout& pageLayout) {
    RecordsPage p{&context, nullptr, nullptr, nullptr};

    QGroupBox* usageFrame = NewFrame("UsageCounterFrame", QStringLiteral("卡机操作记录次数"));
    auto* usageLayout = new QVBoxLayout(usageFrame);
    auto* lifeRead = NewButton("IRLifeReadCMD", QStringLiteral("读卡机使用次数"));
    auto* lifeFormat = NewButton("IRLifeFormatCMD", QStringLiteral("初始化操作记录"));
    auto* usageButtons = new QHBoxLayout;
    usageButtons->addWidget(lifeRead);
    usageButtons->addWidget(lifeFormat);
    usageButtons->addStretch(1);
    usageLayout->addLayout(usageButtons);
    p.lifeOption = new QButtonGroup(usageFrame);
    for (int i = 0; i < static_cast<int>(std::size(kLifeOptions)); ++i) {
        auto* option = new QRadioButton(QString::fromUtf8(kLifeOptions[i].caption));
        option->setObjectName(QStringLiteral("ReadReaderLifeOption%1").arg(i));
        option->setChecked(i == 0);
        // The id is the character code, so the first option has the id 48 ('0') and not 0.
        // selector() turns it back into the character.
        p.lifeOption->addButton(option, kLifeOptions[i].selector);
        usageLayout->addWidget(option);
    }
    p.lifeEdit = NewCounterField("IRLifeEdit", kUsageCounterWidth);
    usageLayout->addLayout(CounterRow(p.lifeEdit));

    QGroupBox* captureFrame = NewFrame("CaptureCounterFrame", QStringLiteral("没收卡计数器"));
    auto* captureLayout = new QVBoxLayout(captureFrame);
    auto* tenKaRead = NewButton("IRTenKaReadCMD", QStringLiteral("读没收卡次数"));
    auto* tenKaFormat = NewButton("IRTenKaFormatCMD", QStringLiteral("初始化计数器"));
    auto* captureButtons = new QHBoxLayout;
    captureButtons->addWidget(tenKaRead);
    captureButtons->addWidget(tenKaFormat);
    captureButtons->addStretch(1);
    captureLayout->addLayout(captureButtons);
    p.tenKaEdit = NewCounterField("IRTenKaEdit", kCaptureCounterWidth);
    InstallUpperHexBackspaceFilter(p.tenKaEdit, kCaptureCounterWidth);
    captureLayout->addLayout(CounterRow(p.tenKaEdit));
    captureLayout->addStretch(1);

    QGroupBox* configFrame = NewFrame("ConfigFrame", QStringLiteral("卡机配置"));
    auto* configLayout = new QVBoxLayout(configFrame);
    auto* config = NewButton("IRCONFIGCMD", QStringLiteral("卡机配置状况"));
    configLayout->addWidget(config);
    configLayout->addStretch(1);

    QGroupBox* extendedFrame = NewFrame("ExtendedFrame", QStringLiteral("扩展功能"));
    auto* extendedLayout = new QVBoxLayout(extendedFrame);
    auto* readSn = NewButton("TypeReadsn", QStringLiteral("读卡机序列号"));
    auto* writeSn = NewButton("TypeWritesn", QStringLiteral("写卡机序列号"));
    auto* eeprom = NewButton("EECmd", QStringLiteral("EEPROM操作"));
    extendedLayout->addWidget(readSn);
    extendedLayout->addWidget(writeSn);
    extendedLayout->addWidget(eeprom);
    AddSettingsBackup(extendedLayout, context);
    extendedLayout->addStretch(1);

    auto* grid = new QGridLayout;
    grid->addWidget(usageFrame, 0, 0);
    grid->addWidget(captureFrame, 0, 1);
    grid->addWidget(configFrame, 1, 0);
    grid->addWidget(extendedFrame, 1, 1);
    pageLayout.addLayout(grid);
    pageLayout.addStretch(1);

    // These three buttons are registered as service controls: resetting the usage counters,
    // writing the serial number and opening the EEPROM editor. The reset button of the capture
    // counter is not among them.
    for (QWidget* hidden : {lifeFormat, writeSn, eeprom}) context.serviceControls.add(hidden);
    // Connected apart from the others because it needs the context alone and does not fit the
    // handler signature used by `on`.
    OnClick(eeprom, context, [&context] { OpenEepromEditor(context); });

    // Captures `p` by value, as the local variable ends with this function while the buttons keep
    // their handlers. A capture by reference would dangle.
    const auto on = [&context, p](QPushButton* button, void (*handler)(const RecordsPage&)) {
        OnClick(button, context, [p, handler] { handler(p); });
    };
    on(lifeRead, ReadUsageCounter);
    on(lifeFormat, InitialiseUsageCounter);
    on(tenKaRead, ReadCaptureCounter);
    on(tenKaFormat, InitialiseCaptureCounter);
    on(config, ShowConfiguration);
    on(readSn, ReadSerialNumber);
    on(writeSn, WriteSerialNumber);
}

}  // namespace

// Nothing is built here. The builder holds a reference to the window's context and is called later
// with the page's layout, so the context must still exist by then.
void AttachReaderRecords(ReaderMain& window) {
    window.addPageBuilder(
        ReaderMain::Page::Extended,
        [&context = window.context()](QVBoxLayout& layout) { BuildRecordsPage(context, layout); });
}

}  // namespace qrd
