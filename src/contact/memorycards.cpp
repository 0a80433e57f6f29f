/*
 * Builds the memory card tabs and turns their clicks into card commands. A click passes a builder
 * to RunCardCommand, which hands it to the runner; the builder reads the input fields and the byte
 * grid when it runs, and a positive reply ends up in the grid, the result box or both. The power
 * and state buttons go to the runner directly and show boxes of their own. The handlers stay in
 * use after the tab functions return, so they copy field and grid pointers, and the command
 * context and the grid must outlive the tabs.
 */
#include "memorycards.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "bytegrid.h"
#include "commandbuttons.h"
#include "commandcontext.h"
#include "commands.h"
#include "contacttexts.h"
#include "hex.h"
#include "keyfilters.h"
#include "linktexts.h"
#include "memorydump.h"
#include "namedwidgets.h"
#include "prompter.h"
#include "replytexts.h"

namespace qrd {

namespace {

const QString kIcResultTitle = QStringLiteral("传输IC命令");
const QString kPowerUpTitle = QStringLiteral("复位(激活)");
const QString kPowerDownTitle = QStringLiteral("下电(释放)");

// The card command header every memory card operation sends: CLA 00, INS, P1, P2, length.
QByteArray Header(std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, std::uint8_t length) {
    QByteArray header;
    // The explicit type on the first element keeps the list to one type, which the deduction
    // needs. Header(0xB0, 0x00, 0x20, 0x10) gives 00 B0 00 20 10.
    for (std::uint8_t b : {std::uint8_t{0x00}, ins, p1, p2, length})
        header.append(static_cast<char>(b));
    return header;
}

QByteArray Bytes(std::initializer_list<std::uint8_t> bytes) {
    QByteArray out;
    for (std::uint8_t b : bytes) out.append(static_cast<char>(b));
    return out;
}

// An input for one byte in hex, read back with FieldByte when a command is built.
QLineEdit* HexField(const char* objectName, const QString& initial) {
    auto* field = new QLineEdit(initial);
    field->setObjectName(QString::fromLatin1(objectName));
    InstallHexFilter(field);
    // Room for three of the wide letter W plus 8 pixels, enough for two hex digits in a
    // proportional font too.
    field->setFixedWidth(field->fontMetrics().horizontalAdvance(QStringLiteral("WWW")) + 8);
    return field;
}

// Takes two grid columns: the label in the given one, the field in the next.
void AddLabelled(QGridLayout* grid, int row, const QString& label, QWidget* field, int column = 0) {
    grid->addWidget(new QLabel(label), row, column);
    grid->addWidget(field, row, column + 1);
}

// Power down, on every memory card tab.
void PowerDown(const CommandContext& c) {
    // The 24CXX tab powers down with the SLE44xx command as well.
    c.runner.run({
        .build = Fixed({cmd::kSle44, cmd::sle44::kPowerDown, {}}),
        .onPositive =
            [&c](const Reply&) {
                c.prompter.information(kPowerDownTitle, QStringLiteral("下电(释放)成功"));
            },
    });
}

// The SLE44xx power buttons: one operation each, placed on the SLE4442 and the SLE4428 tab.
void AddSle44PowerButtons(QBoxLayout* row, const IcCardArea& area, char suffix) {
    // The handlers below keep a reference to the context itself, not to the area parameter, so it
    // must live as long as the buttons.
    const CommandContext& c = *area.context;
    // Makes the object names differ between the two tabs, as SiemensICUp1 and SiemensICUp2. The
    // returned array is a temporary, so its constData pointer holds only until the AddButton call
    // ends.
    auto name = [suffix](const char* base) { return QByteArray(base) + suffix; };
    AddButton(row, name("SiemensICUp").constData(), kPowerUpTitle, c, [&c] {
        c.runner.run({
            .build = Fixed({cmd::kSle44, cmd::sle44::kPowerUp, {}}),
            .onPositive =
                [&c](const Reply& reply) {
                    // The answer to reset starts at TEXT byte 6. It is cut to four bytes because
                    // Sle44ResetMessage accepts exactly that length; a shorter or unlisted answer
                    // shows no box.
                    if (const auto message = Sle44ResetMessage(reply.textFrom(6).left(4)))
                        c.prompter.information(kPowerUpTitle, *message);
                },
        });
    });
    AddButton(row, name("SiemensICStatus").constData(), QStringLiteral("查卡状态"), c, [&c] {
        c.runner.run({
            .build = Fixed({cmd::kSle44, cmd::sle44::kState, {}}),
            .onPositive =
                [&c](const Reply& reply) {
                    const auto state = reply.textByte(6);
                    // A reply without byte 6 is treated like an unlisted state: no box appears,
                    // and the empty value is not dereferenced.
                    if (const auto message = state ? Sle44StateMessage(*state) : std::nullopt)
                        c.prompter.information(message->title, message->text);
                },
        });
    });
    AddButton(row, name("SiemensICDown").constData(), kPowerDownTitle, c, [&c] { PowerDown(c); });
}

}  // namespace

QByteArray CardData(const Reply& reply) {
    const QByteArray afterStatus = reply.textFrom(6);
    // The last two bytes are SW1 and SW2: AA BB 90 00 leaves AA BB, and 90 00 alone leaves
    // nothing. The size test comes first because chopped must not be asked for more bytes than
    // there are.
    return afterStatus.size() >= 2 ? afterStatus.chopped(2) : QByteArray();
}

// The box repeats its title as the first line of its text, then gives the result line and the
// status word digits.
void ShowIcResultBox(Prompter& prompter, const Reply& reply, const QString& resultLine) {
    prompter.information(kIcResultTitle, kIcResultTitle + text::kCrLf + resultLine + text::kCrLf +
                                             StatusWordDigits(reply));
}

void RunCardCommand(const IcCardArea& area, GridUse grid, BuildText build, CommandOptions options,
                    bool dataInBox) {
    // The lambdas below take the grid pointer and a reference to the context, so the area passed
    // in may be a short-lived copy.
    const CommandContext& c = *area.context;
    ByteGrid* cells = area.grid;
    c.runner.run({
        .build =
            [cells, grid, build = std::move(build)] {
                // Emptying comes before build(), so a builder that takes its data from the grid
                // must go with Untouched or Filled; otherwise its bytes would be gone before it
                // read them. The grid also stays empty if build() then returns nullopt.
                if (grid == GridUse::Emptied || grid == GridUse::EmptiedFilled) cells->clear();
                return build();
            },
        .onPositive =
            [&c, cells, grid, dataInBox](const Reply& reply) {
                // A positive reply only says that the exchange worked; the card's own verdict is
                // the status word. With anything but 9000 no card data is shown, but the box still
                // reports the status.
                const bool done = reply.sw1() == 0x90 && reply.sw2() == 0x00;
                QString resultLine = StatusWordText(reply.sw1(), reply.sw2());
                const QByteArray data = CardData(reply);
                if (done && (grid == GridUse::EmptiedFilled || grid == GridUse::Filled)) {
                    // Bounded by both sides, so setByte stays within the grid. Cells beyond a
                    // short answer are left alone: blank after EmptiedFilled, with their earlier
                    // content after Filled.
                    const int shown = std::min<int>(static_cast<int>(data.size()), cells->size());
                    for (int k = 0; k < shown; ++k)
                        cells->setByte(k, static_cast<std::uint8_t>(data.at(k)));
                    // Checked after the copy, so the bytes that fit stay on display; the throw
                    // skips the result box.
                    if (data.size() > cells->size())
                        throw DataError(QStringLiteral("%1 bytes read, %2 cells")
                                            .arg(data.size())
                                            .arg(cells->size()));
                }
                if (done && dataInBox) resultLine += text::kCrLf + BytesToHex(data);
                ShowIcResultBox(c.prompter, reply, resultLine);
            },
        .options = options,
    });
}

// Builds the SLE4442 tab. Its memory address fits in one byte, so P1 is free to select the area:
// 00 for main memory, 01 for the protection bits, 02 for the security area with the PSC.
QWidget* NewSle4442Tab(const IcCardArea& area) {
    const CommandContext& c = *area.context;
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    auto* power = new QHBoxLayout;
    AddSle44PowerButtons(power, area, '1');
    power->addStretch(1);
    layout->addLayout(power);

    auto* fields = new QGridLayout;
    auto* pass1 = HexField("SL4442Pass1", ByteToHex(kSle4442TransportPsc[0]));
    auto* pass2 = HexField("SL4442Pass2", ByteToHex(kSle4442TransportPsc[1]));
    auto* pass3 = HexField("SL4442Pass3", ByteToHex(kSle4442TransportPsc[2]));
    auto* address = HexField("SL4442Add1", QStringLiteral("00"));
    auto* length = HexField("SL4442Long", QStringLiteral("80"));
    auto* passRow = new QHBoxLayout;
    for (QLineEdit* f : {pass1, pass2, pass3}) passRow->addWidget(f);
    passRow->addStretch(1);
    fields->addWidget(new QLabel(QStringLiteral("密码")), 0, 0);
    fields->addLayout(passRow, 0, 1);
    AddLabelled(fields, 1, QStringLiteral("起始地址"), address);
    AddLabelled(fields, 2, QStringLiteral("长度"), length);
    auto* ranges = new QLabel(QStringLiteral(
        "存储区地址范围 :0x00-0xFF  存储区长度范围 :0x01--0x80   保护区地址范围 :0x00-0x1F  "
        "保护区长度范围 :0x01--0x20"));
    ranges->setWordWrap(true);
    fields->addWidget(ranges, 0, 2, 3, 1);
    layout->addLayout(fields);

    auto sle4442 = [](QByteArray data) {
        return CommandText{cmd::kSle44, cmd::sle44::kSle4442, data};
    };
    // The lambda copies the field pointers, not their values, so the PSC is whatever the fields
    // hold when the command is built.
    auto psc = [=] { return Bytes({FieldByte(pass1), FieldByte(pass2), FieldByte(pass3)}); };
    // Returns a builder for one area. The parameter hides the outer IcCardArea of the same name.
    auto readArea = [=](std::uint8_t area) -> BuildText {
        return [=]() -> std::optional<CommandText> {
            if (area == 0x00) {
                const std::uint8_t a = FieldByte(address);
                return sle4442(Header(0xB0, area, a, FieldByte(length)));
            }
            // The two small areas are read whole, four bytes from address 00, whatever the fields
            // say. For area 01 these are 32 bits, one for each of the addresses 00 to 1F.
            return sle4442(Header(0xB0, area, 0x00, 0x04));
        };
    };
    // The bytes come from the start of the grid, whatever the card address. Address 20 and length
    // 04 with p1 00 send 00 D0 00 20 04 and then the first four cells.
    auto writeArea = [=, grid = area.grid](std::uint8_t p1) -> BuildText {
        return [=]() -> std::optional<CommandText> {
            const std::uint8_t a = FieldByte(address);
            // Read once, so that the length in the header and the number of data bytes agree.
            const std::uint8_t n = FieldByte(length);
            return sle4442(Header(0xD0, p1, a, n) + grid->bytes(0, n));
        };
    };

    auto* buttons = new QGridLayout;
    struct Operation {
        const char* objectName;
        const char* caption;
        GridUse grid;
        BuildText build;
        bool dataInBox;
    };
    // Verify and change both send the three PSC fields, so for a change they must already hold the
    // new code. The change writes to area 02 from address 01, past the error counter in byte 0.
    // The PSC read leaves the grid empty and shows its four bytes in the box.
    const Operation operations[] = {
        {"SL4442Pass", "校验密码", GridUse::Untouched,
         [=]() -> std::optional<CommandText> {
             return sle4442(Bytes({0x00, 0x20, 0x03, 0x01, 0x03}) + psc());
         },
         false},
        {"SL4442Change", "更改密码", GridUse::Untouched,
         [=]() -> std::optional<CommandText> {
             return sle4442(Bytes({0x00, 0xD0, 0x02, 0x01, 0x03}) + psc());
         },
         false},
        {"SL4442ReadAnquan", "读安全区(PSC)", GridUse::Emptied, readArea(0x02), true},
        {"SL4442ReadCenChu", "读存储区", GridUse::EmptiedFilled, readArea(0x00), false},
        {"SL4442ReadBaoHu", "读保护区", GridUse::EmptiedFilled, readArea(0x01), false},
        {"SL4442WriteCenChu", "写存储区", GridUse::Untouched, writeArea(0x00), false},
        {"SL4442WriteBaoHu", "写保护区", GridUse::Untouched, writeArea(0x01), false},
    };
    int i = 0;
    for (const Operation& op : operations) {
        auto* button = NewButton(op.objectName, QString::fromUtf8(op.caption));
        // Four buttons to a row: the sixth, with i = 5, goes to row 1, column 1.
        buttons->addWidget(button, i / 4, i % 4);
        ++i;
        // The table is local to this function, so the handler copies its row, builder included.
        OnClick(button, c,
                [area, op] { RunCardCommand(area, op.grid, op.build, {}, op.dataInBox); });
    }
    layout->addLayout(buttons);
    // The frame gets the same PSC fields, so writing a whole card presents the code typed above.
    layout->addWidget(NewMemoryDumpFrame(area, MemoryChip::Sle4442, {pass1, pass2, pass3}));
    layout->addStretch(1);
    return tab;
}

// Builds the SLE4428 tab. The PSC has two bytes, and the address needs two fields, since 1024
// bytes do not fit a one-byte address.
QWidget* NewSle4428Tab(const IcCardArea& area) {
    const CommandContext& c = *area.context;
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    auto* power = new QHBoxLayout;
    AddSle44PowerButtons(power, area, '2');
    power->addStretch(1);
    layout->addLayout(power);

    auto* fields = new QGridLayout;
    auto* pass1 = HexField("SL4428Pass1", ByteToHex(kSle4428TransportPsc[0]));
    auto* pass2 = HexField("SL4428Pass2", ByteToHex(kSle4428TransportPsc[1]));
    auto* high = HexField("SL4428Add1", QStringLiteral("00"));
    auto* low = HexField("SL4428Add2", QStringLiteral("00"));
    auto* length = HexField("SL4428Long", QStringLiteral("80"));
    auto* passRow = new QHBoxLayout;
    passRow->addWidget(pass1);
    passRow->addWidget(pass2);
    passRow->addStretch(1);
    fields->addWidget(new QLabel(QStringLiteral("密码")), 0, 0);
    fields->addLayout(passRow, 0, 1);
    auto* addressRow = new QHBoxLayout;
    addressRow->addWidget(high);
    addressRow->addWidget(low);
    addressRow->addStretch(1);
    fields->addWidget(new QLabel(QStringLiteral("地址(0x0000-0x03FF)")), 1, 0);
    fields->addLayout(addressRow, 1, 1);
    AddLabelled(fields, 2, QStringLiteral("长度(0x01--0x80)"), length);
    layout->addLayout(fields);

    auto sle4428 = [](QByteArray data) {
        return CommandText{cmd::kSle44, cmd::sle44::kSle4428, data};
    };
    auto psc = [=] { return Bytes({FieldByte(pass1), FieldByte(pass2)}); };
    // Held as a pointer so that the [=] lambdas copy just that and not the whole context.
    Prompter* prompter = &c.prompter;
    // The kind of write is the high digit of P1, the address's high part its low digit.
    auto write = [=, grid = area.grid](std::uint8_t kind) -> BuildText {
        return [=]() -> std::optional<CommandText> {
            const std::uint8_t ah = FieldByte(high);
            // Beyond the range check, this keeps the two digits of P1 apart: a high part of 10
            // added to kind 00 would give 10, which is the write with the protection bit.
            if (ah > 0x03) {
                prompter->warning(text::kWarningTitle, QStringLiteral("地址超出了范围"));
                // Withdraws the command: the builder gives the runner nothing to send, and the
                // user has already seen the reason.
                return std::nullopt;
            }
            const std::uint8_t al = FieldByte(low);
            const std::uint8_t n = FieldByte(length);
            // For kind 20 and address 03F0, P1 is 23 and P2 is F0.
            return sle4428(Header(0xD0, static_cast<std::uint8_t>(kind + ah), al, n) +
                           grid->bytes(0, n));
        };
    };

    struct Operation {
        const char* objectName;
        const char* caption;
        GridUse grid;
        BuildText build;
        // Set for the rows whose builder can return nullopt, which are the three writes.
        bool endLogWhenWithdrawn;
    };
    // The protection bits are read with a fixed command that ignores the fields: 80 is 128 bytes,
    // one bit for each of the 1024 memory bytes. The last row uses Filled because its data comes
    // from the grid, which must not be emptied before sending.
    const Operation operations[] = {
        {"SL4428PASS", "校验密码", GridUse::Untouched,
         [=]() -> std::optional<CommandText> {
             return sle4428(Header(0x20, 0x00, 0x00, 0x02) + psc());
         },
         false},
        {"SL4428CHANGE", "更改密码", GridUse::Untouched,
         [=]() -> std::optional<CommandText> {
             return sle4428(Header(0x24, 0x01, 0x00, 0x02) + psc());
         },
         false},
        // The read passes the high part unchecked: the card answers an address out of range.
        {"SL4428READAREA", "读存储区", GridUse::EmptiedFilled,
         [=]() -> std::optional<CommandText> {
             const std::uint8_t ah = FieldByte(high);
             const std::uint8_t al = FieldByte(low);
             return sle4428(Header(0xB0, ah, al, FieldByte(length)));
         },
         false},
        {"SL4428READBIT", "读保护位", GridUse::EmptiedFilled,
         Fixed(sle4428(Header(0xB0, 0x10, 0x00, 0x80))), false},
        {"SL4428WRITENO", "不带保护位写数据", GridUse::Untouched, write(0x00), true},
        {"SL4428WRITEYES", "带保护位写数据", GridUse::Untouched, write(0x10), true},
        {"SL4428WriteBIT", "写保护位", GridUse::Filled, write(0x20), true},
    };
    auto* buttons = new QGridLayout;
    int i = 0;
    for (const Operation& op : operations) {
        auto* button = NewButton(op.objectName, QString::fromUtf8(op.caption));
        buttons->addWidget(button, i / 4, i % 4);
        ++i;
        // As on the SLE4442 tab, area and row are copied, because both locals are gone when the
        // click comes.
        OnClick(button, c, [area, op] {
            RunCardCommand(area, op.grid, op.build,
                           {.endLogWhenWithdrawn = op.endLogWhenWithdrawn});
        });
    }
    layout->addLayout(buttons);
    layout->addWidget(NewMemoryDumpFrame(area, MemoryChip::Sle4428, {pass1, pass2}));
    layout->addStretch(1);
    return tab;
}

// Builds the 24CXX tab. It has a power-up and state command of its own, and no PSC fields.
QWidget* NewI2cTab(const IcCardArea& area) {
    const CommandContext& c = *area.context;
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    auto* power = new QHBoxLayout;
    AddButton(power, "IC24Reset", kPowerUpTitle, c, [&c] {
        c.runner.run({
            // '0': the reader finds the card's size itself.
            .build = Fixed({cmd::kI2cCard, cmd::i2c::kPowerUp, QByteArray(1, '0')}),
            .onPositive =
                [&c](const Reply&) {
                    c.prompter.information(kPowerUpTitle, QStringLiteral("自动激活成功"));
                },
        });
    });
    AddButton(power, "IC24ICStatus", QStringLiteral("查卡状态"), c, [&c] {
        c.runner.run({
            .build = Fixed({cmd::kI2cCard, cmd::i2c::kState, {}}),
            .onPositive =
                [&c](const Reply& reply) {
                    const auto state = reply.textByte(6);
                    // Only a listed state opens the box, so a reply without the byte, or with an
                    // unknown one, passes silently.
                    if (const auto message = state ? I2cStateMessage(*state) : std::nullopt)
                        c.prompter.information(QStringLiteral("查卡状态)"), *message);
                },
        });
    });
    AddButton(power, "IC24ICDown", kPowerDownTitle, c, [&c] { PowerDown(c); });
    power->addStretch(1);
    layout->addLayout(power);

    auto* fields = new QGridLayout;
    auto* high = HexField("IC24XXADD1", QStringLiteral("00"));
    auto* low = HexField("IC24XXADD2", QStringLiteral("00"));
    auto* length = HexField("IC24XXLONG", QStringLiteral("80"));
    auto* addressRow = new QHBoxLayout;
    addressRow->addWidget(high);
    addressRow->addWidget(low);
    addressRow->addStretch(1);
    fields->addWidget(new QLabel(QStringLiteral("起始地址")), 0, 0);
    fields->addLayout(addressRow, 0, 1);
    AddLabelled(fields, 1, QStringLiteral("长度"), length);
    layout->addLayout(fields);

    auto i2c = [](QByteArray data) {
        return CommandText{cmd::kI2cCard, cmd::i2c::kCardCommand, data};
    };
    auto* buttons = new QHBoxLayout;
    // The fields are read in the inner lambda, when the command is built, and the [=] captures
    // keep the pointers valid after this function returns.
    AddButton(buttons, "IC24XXREAD", QStringLiteral("读数据"), c, [=] {
        RunCardCommand(area, GridUse::EmptiedFilled, [=]() -> std::optional<CommandText> {
            const std::uint8_t ah = FieldByte(high);
            const std::uint8_t al = FieldByte(low);
            return i2c(Header(0xB0, ah, al, FieldByte(length)));
        });
    });
    AddButton(buttons, "IC24XXWRITE", QStringLiteral("写数据"), c, [=, grid = area.grid] {
        RunCardCommand(area, GridUse::Untouched, [=]() -> std::optional<CommandText> {
            // One reading of the length serves both the header and the data. Address 01 00 with
            // length 08 sends 00 D0 01 00 08 and the first eight cells.
            const std::uint8_t n = FieldByte(length);
            const QByteArray data = grid->bytes(0, n);
            return i2c(Header(0xD0, FieldByte(high), FieldByte(low), n) + data);
        });
    });
    buttons->addStretch(1);
    layout->addLayout(buttons);

    auto* rangesFrame = new QGroupBox(QStringLiteral("24CXX卡相应读写操作地址范围"));
    auto* ranges = new QGridLayout(rangesFrame);
    const char* const kRanges[] = {
        "24C01: 0000H-007FH", "24C02: 0000H-00FFH",  "24C04: 0000H-01FFH",
        "24C08: 0000H-03FFH", "24C16: 0000H-07FFH",  "24C32: 0000H-0FFFH",
        "24C64: 0000H-1FFFH", "24C128: 0000H-3FFFH", "24C256: 0000H-7FFFH",
    };
    // Fills column by column: 24C16, with k = 4, goes to row 1, column 1.
    for (int k = 0; k < 9; ++k)
        ranges->addWidget(new QLabel(QString::fromLatin1(kRanges[k])), k % 3, k / 3);
    layout->addWidget(rangesFrame);
    // No PSC fields are passed, so a whole write goes ahead without presenting a code.
    layout->addWidget(NewMemoryDumpFrame(area, MemoryChip::I2c));
    layout->addStretch(1);
    return tab;
}

}  // namespace qrd
