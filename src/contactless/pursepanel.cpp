/*
 * Builds the purse frame and turns its fields into commands that initialise, raise, lower or read
 * a purse. A click runs one table entry through RunPurseOperation, which refuses unsuitable
 * blocks, converts the amount with PurseValueBytes and hands the command to the runner. Values
 * travel least significant byte first, so PurseValueBytes and ValueText must agree on that order.
 * The sector list comes from the caller; block and amount are the frame's own.
 */
#include "pursepanel.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <memory>

#include "commandbuttons.h"
#include "commandcontext.h"
#include "commandrunner.h"
#include "hex.h"
#include "keyfilters.h"
#include "linktexts.h"
#include "rfpage.h"

namespace qrd {

namespace {

constexpr int kValueSize = 4;
constexpr int kValueFieldLength = 10;

struct PurseOperation {
    const char* objectName;
    const char* caption;
    std::uint8_t ins;
    const char* title;  // of its result; the read reports under the initialisation's title
    // False also marks the one read, whose reply fills the value field.
    bool sendsValue;
};
constexpr PurseOperation kPurseOperations[] = {
    {"INITRFCmd", "初始化钱包", 0xD2, "初始化钱包", true},
    {"INCRFCmd", "钱包充值", 0xD3, "钱包充值", true},
    {"DECRFCmd", "钱包减值", 0xD4, "钱包减值", true},
    {"ReadValueRfCmd", "读钱包", 0xB1, "初始化钱包", false},
};

const QString kRefusedBlock = QStringLiteral("该块不支持钱包操作");
const QString kValueOutOfRange =
    QStringLiteral("钱包值必须是0到%1之间的十进制整数").arg(kMaxPurseValue);

struct PurseFrame {
    const CommandContext* context = nullptr;
    QComboBox* sector = nullptr;
    QComboBox* block = nullptr;
    QLineEdit* value = nullptr;
};

// The value read back, most significant byte first, as the unsigned number it spells.
std::optional<QString> ValueText(const QByteArray& bytes) {
    // The bytes E8 03 00 00 become 000003E8 and then 1000.
    QString hex;
    for (int i = kValueSize - 1; i >= 0; --i) hex += ByteToHex(static_cast<std::uint8_t>(bytes[i]));
    const auto value = HexToNumber(hex);
    if (!value) return std::nullopt;
    return QString::number(*value);
}

void RunPurseOperation(const PurseFrame& f, const PurseOperation& op) {
    Prompter& prompter = f.context->prompter;
    const QString title = QString::fromUtf8(op.title);
    f.context->runner.run({
        .build = [f, &op, &prompter]() -> std::optional<CommandText> {
            const std::uint8_t sector = SelectedIndex(f.sector);
            const std::uint8_t block = SelectedIndex(f.block);
            // Unlike a plain block write, no confirmation lets a sector trailer through.
            if (IsManufacturerBlock(sector, block) || IsSectorTrailer(sector, block)) {
                prompter.warning(text::kWarningTitle, kRefusedBlock);
                return std::nullopt;
            }
            // For sector 1, block 2 and amount 1000 the data is 01 02 04 E8 03 00 00; the read
            // sends just 01 02.
            QByteArray rest;
            rest.append(static_cast<char>(sector)).append(static_cast<char>(block));
            if (op.sendsValue) {
                const auto value = PurseValueBytes(f.value->text());
                if (!value) {
                    prompter.warning(text::kWarningTitle, kValueOutOfRange);
                    return std::nullopt;
                }
                rest.append(static_cast<char>(kValueSize)).append(*value);
            }
            return RfCardCommand(op.ins, rest);
        },
        .onPositive =
            [f, &op, &prompter, title](const Reply& reply) {
                // The other operations leave the typed amount in the field, and so does a read
                // that failed.
                if (!op.sendsValue && RfCardSucceeded(reply)) {
                    if (const auto bytes = RfCardData(reply, kValueSize)) {
                        if (const auto text = ValueText(*bytes)) f.value->setText(*text);
                    }
                }
                RfResultBox(prompter, title, reply);
            },
    });
}

}  // namespace

std::optional<QByteArray> PurseValueBytes(const QString& decimal) {
    // Ten characters at most, leading zeros included, keep the number at or below 9999999999, so
    // toLongLong cannot overflow.
    if (decimal.isEmpty() || decimal.size() > kValueFieldLength) return std::nullopt;
    // toLongLong alone would accept a sign or surrounding spaces. With no minus sign possible,
    // only the upper limit is left to test.
    for (const QChar ch : decimal)
        if (ch < u'0' || ch > u'9') return std::nullopt;
    const long long value = decimal.toLongLong();
    if (value > kMaxPurseValue) return std::nullopt;
    // At most eight digits here, so PadHex8 gives exactly eight.
    const QString hex = PadHex8(QString::number(value, 16).toUpper());
    QByteArray bytes;
    // 2147483647 is 7FFFFFFF and comes out as FF FF FF 7F.
    for (int pair = kValueSize - 1; pair >= 0; --pair)
        bytes.append(static_cast<char>(HexByteOrThrow(QStringView(hex).mid(2 * pair, 2))));
    return bytes;
}

QGroupBox* NewPurseFrame(const CommandContext& context, QComboBox* sector) {
    auto* frame = new QGroupBox(QStringLiteral("钱包操作"));
    frame->setObjectName(QStringLiteral("PurseFrame"));
    auto* layout = new QVBoxLayout(frame);

    const auto f = std::make_shared<PurseFrame>();
    // Kept as a pointer, so the context must outlive the frame's buttons.
    f->context = &context;
    f->sector = sector;
    f->block = NewHexList("PurseBlockCombbox", 16, 0);
    f->value = new QLineEdit(QStringLiteral("0"));
    f->value->setObjectName(QStringLiteral("PurseValueText"));
    // Ten digits can still exceed the limit, as 9999999999 does; PurseValueBytes refuses that when
    // a button is clicked.
    InstallDecimalFilter(f->value, kValueFieldLength);

    auto* fields = new QHBoxLayout;
    fields->addWidget(new QLabel(QStringLiteral("块号(16进制)")));
    fields->addWidget(f->block);
    fields->addWidget(new QLabel(QStringLiteral("初始化值(10进制)")));
    fields->addWidget(f->value);
    fields->addStretch(1);
    layout->addLayout(fields);

    auto* buttons = new QHBoxLayout;
    for (const PurseOperation& op : kPurseOperations)
        AddButton(buttons, op.objectName, QString::fromUtf8(op.caption), context,
                  [f, &op] { RunPurseOperation(*f, op); });
    buttons->addStretch(1);
    layout->addLayout(buttons);
    return frame;
}

}  // namespace qrd
