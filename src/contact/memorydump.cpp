#include "memorydump.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <bit>
#include <memory>

#include "commandbuttons.h"
#include "commandcontext.h"
#include "commandrunner.h"
#include "commands.h"
#include "dumpfiles.h"
#include "hex.h"
#include "historyrecorder.h"
#include "keyfilters.h"
#include "linktexts.h"
#include "memorycards.h"
#include "replytexts.h"

namespace qrd {

namespace {

const QString kReadTitle = QStringLiteral("读整卡");
const QString kSaveTitle = QStringLiteral("保存");
const QString kWriteTitle = QStringLiteral("写整卡");

// The longest read or write one command carries.
constexpr int kChunk = 0x80;

struct I2cSize {
    const char* name;
    int size;
    int page;  // a write must not cross a page of the chip
};
constexpr I2cSize kI2cSizes[] = {
    {"24C01", 128, 8},   {"24C02", 256, 8},     {"24C04", 512, 16},
    {"24C08", 1024, 16}, {"24C16", 2048, 16},   {"24C32", 4096, 32},
    {"24C64", 8192, 32}, {"24C128", 16384, 64}, {"24C256", 32768, 64},
};

struct ChipInfo {
    const char* prefix;  // of the objectNames
    const char* name;
    std::uint8_t cm;
    std::uint8_t pm;
    int size;  // 0: from the 24CXX size list
    // Bytes from here on are the SLE4428's error counter and PSC, written only by its own
    // commands.
    int writableEnd;
    // Where the card keeps its PSC in the memory read as data (0: not there). Once the PSC has
    // been presented the card shows it there, so an image keeps kUnknownPsc in its place.
    int pscInMemory;
};
constexpr ChipInfo kChips[] = {
    {"Sle4442", "SLE4442", cmd::kSle44, cmd::sle44::kSle4442, 256, 256, 0},
    {"Sle4428", "SLE4428", cmd::kSle44, cmd::sle44::kSle4428, 1024, 0x3FD, 0x3FE},
    {"I2c", "24CXX", cmd::kI2cCard, cmd::i2c::kCardCommand, 0, 0, 0},
};
// What an image holds in place of the PSC: what the card shows there before it is presented.
constexpr char kUnknownPsc = '\x00';

struct Answer {
    bool replied = false;  // a positive reply
    Reply reply;
};

struct MemoryDump {
    const CommandContext* context = nullptr;
    MemoryChip chip;
    const ChipInfo* info = nullptr;
    std::vector<QLineEdit*> psc;
    QComboBox* i2cSize = nullptr;
    QLabel* result = nullptr;
    QPlainTextEdit* view = nullptr;
    std::optional<QByteArray> image;
    bool firstCommand = true;

    Prompter& prompter() const { return context->prompter; }
    int size() const { return i2cSize ? kI2cSizes[i2cSize->currentIndex()].size : info->size; }
    int writeChunk() const { return i2cSize ? kI2cSizes[i2cSize->currentIndex()].page : kChunk; }
    QString cardName() const {
        return QString::fromLatin1(i2cSize ? kI2cSizes[i2cSize->currentIndex()].name : info->name);
    }
    int writableEnd() const { return info->writableEnd ? info->writableEnd : size(); }
};

QByteArray Header(std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, std::uint8_t length) {
    QByteArray h;
    h.append('\0')
        .append(static_cast<char>(ins))
        .append(static_cast<char>(p1))
        .append(static_cast<char>(p2))
        .append(static_cast<char>(length));
    return h;
}

// P1 P2 of an address: the SLE4442 has one memory byte of address, the others two.
QByteArray AddressHeader(const MemoryDump& d, std::uint8_t ins, int address, int count) {
    if (d.chip == MemoryChip::Sle4442)
        return Header(ins, 0x00, static_cast<std::uint8_t>(address),
                      static_cast<std::uint8_t>(count));
    return Header(ins, static_cast<std::uint8_t>(address >> 8),
                  static_cast<std::uint8_t>(address & 0xFF), static_cast<std::uint8_t>(count));
}

// The reader's history keeps what the user was told: the card and the summary, never the
// memory nor the PSC.
void Remember(const MemoryDump& d, HistoryKind kind, const QString& summary) {
    d.context->runner.history().record(
        kind, {{QStringLiteral("card"), d.cardName()}, {QStringLiteral("summary"), summary}});
}

// The first command guards the port and clears the log; the rest add to it. Anything but a
// positive reply with status 9000 ends the work with the reader's word (the runner shows a
// negative reply) or the card's.
Answer Send(MemoryDump& d, const QByteArray& data, const QString& what) {
    Answer answer;
    const bool first = d.firstCommand;
    d.firstCommand = false;
    d.context->runner.run({
        .build = Fixed({d.info->cm, d.info->pm, data}),
        .onPositive =
            [&](const Reply& r) {
                answer = {true, r};
            },
        .options = {.portGuard = first, .clearLog = first},
    });
    if (answer.replied && !(answer.reply.sw1() == 0x90 && answer.reply.sw2() == 0x00)) {
        d.prompter().warning(text::kWarningTitle,
                             QStringLiteral("%1: %2 (%3)")
                                 .arg(what, StatusWordText(answer.reply.sw1(), answer.reply.sw2()),
                                      StatusWordDigits(answer.reply)));
        answer.replied = false;
    }
    return answer;
}

// The whole memory, or as much as was read before the work stopped.
QByteArray ReadMemory(MemoryDump& d, bool& complete) {
    QByteArray memory;
    complete = false;
    for (int at = 0; at < d.size(); at += kChunk) {
        const int n = std::min(kChunk, d.size() - at);
        const Answer a = Send(d, AddressHeader(d, 0xB0, at, n),
                              QStringLiteral("读地址 %1 起的 %2 字节").arg(HexAddress(at)).arg(n));
        if (!a.replied) return memory;
        const QByteArray data = CardData(a.reply);
        if (data.size() != n) {
            d.prompter().warning(text::kWarningTitle,
                                 QStringLiteral("读地址 %1: 卡只回了 %2 字节, 应为 %3 字节")
                                     .arg(HexAddress(at))
                                     .arg(data.size())
                                     .arg(n));
            return memory;
        }
        memory += data;
        if (d.info->pscInMemory)
            for (qsizetype a = d.info->pscInMemory; a < memory.size(); ++a) memory[a] = kUnknownPsc;
    }
    complete = true;
    return memory;
}

// Which bytes the card will not take: its protection map, and the SLE4428's counter and PSC.
std::optional<std::vector<bool>> Writable(MemoryDump& d) {
    std::vector<bool> writable(static_cast<std::size_t>(d.size()), true);
    for (int a = d.writableEnd(); a < d.size(); ++a) writable[static_cast<std::size_t>(a)] = false;
    if (d.chip == MemoryChip::I2c) return writable;
    // One bit per byte, 1 while the byte can still be written.
    const bool sle4442 = d.chip == MemoryChip::Sle4442;
    const QByteArray header =
        sle4442 ? Header(0xB0, 0x01, 0x00, 0x04) : Header(0xB0, 0x10, 0x00, 0x80);
    const Answer a = Send(d, header, QStringLiteral("读保护位"));
    if (!a.replied) return std::nullopt;
    const QByteArray bits = CardData(a.reply);
    if (bits.size() != static_cast<std::uint8_t>(header.at(4))) {
        d.prompter().warning(text::kWarningTitle, QStringLiteral("读保护位: 卡的回答不完整"));
        return std::nullopt;
    }
    for (int k = 0; k < bits.size(); ++k)
        for (int i = 0; i < 8; ++i)
            if (!(static_cast<std::uint8_t>(bits[k]) & (1u << i)) && 8 * k + i < d.size())
                writable[static_cast<std::size_t>(8 * k + i)] = false;
    return writable;
}

void ReadWhole(MemoryDump& d) {
    bool complete = false;
    const QByteArray memory = ReadMemory(d, complete);
    if (memory.isEmpty() && !complete) return;
    d.image = memory;
    d.view->setPlainText(HexLines(memory));
    const QString summary =
        complete ? QStringLiteral("读出 %1 的全部 %2 字节").arg(d.cardName()).arg(memory.size())
                 : QStringLiteral("只读出 %1 字节, 共 %2 字节").arg(memory.size()).arg(d.size());
    d.result->setText(summary);
    Remember(d, HistoryKind::CardRead, summary);
    if (complete) d.prompter().information(kReadTitle, summary);
}

void SaveWhole(MemoryDump& d) {
    SaveBinaryImage(d.prompter(), d.image, kSaveTitle);
}

// Every wrong PSC costs one of the card's few tries and the last one locks it for good, so the
// tries left are read before the PSC is presented and shown in the confirmation; with one left
// the user must agree a second time, with none nothing is presented.
bool ConfirmPsc(MemoryDump& d) {
    const bool sle4442 = d.chip == MemoryChip::Sle4442;
    const Answer a =
        Send(d, sle4442 ? Header(0xB0, 0x02, 0x00, 0x04) : Header(0xB0, 0x03, 0xFD, 0x01),
             QStringLiteral("读密码错误计数器, 什么也没写"));
    if (!a.replied) return false;
    const QByteArray counter = CardData(a.reply);
    if (counter.isEmpty()) {
        d.prompter().warning(text::kWarningTitle,
                             QStringLiteral("读密码错误计数器: 卡没有回答计数器, 什么也没写"));
        return false;
    }
    // One bit per try left: three on the SLE4442, eight on the SLE4428.
    const auto bits =
        static_cast<unsigned>(static_cast<std::uint8_t>(counter.at(0)) & (sle4442 ? 0x07u : 0xFFu));
    const int tries = std::popcount(bits);
    if (tries == 0) {
        d.prompter().warning(
            text::kWarningTitle,
            QStringLiteral("%1 的密码错误计数器为 0: 卡已锁死, 不再接受密码, 什么也没写")
                .arg(d.cardName()));
        return false;
    }
    if (d.prompter().question(kWriteTitle,
                              QStringLiteral("把文件写入 %1 吗?\r\n写入前先校验密码。卡还能试 %2 "
                                             "次密码 (共 %3 次), 密码错误会用去一次。")
                                  .arg(d.cardName())
                                  .arg(tries)
                                  .arg(sle4442 ? 3 : 8),
                              PromptButtons::OkCancel) != PromptAnswer::Ok)
        return false;
    return tries > 1 ||
           d.prompter().question(kWriteTitle,
                                 QStringLiteral("卡只剩最后一次机会: 密码再错一次, %1 "
                                                "将永久锁死, 再也不能写入。\r\n确实要校验密码吗?")
                                     .arg(d.cardName()),
                                 PromptButtons::YesNo) == PromptAnswer::Yes;
}

void WriteWhole(MemoryDump& d) {
    const auto loaded = OpenBinaryImage(d.prompter(), kWriteTitle, d.size(), d.cardName());
    if (!loaded) return;
    const QByteArray& image = *loaded;
    QByteArray psc;
    for (QLineEdit* field : d.psc) psc.append(static_cast<char>(FieldByte(field)));
    if (!psc.isEmpty()) {
        if (!ConfirmPsc(d)) return;
        const QByteArray verify = d.chip == MemoryChip::Sle4442 ? Header(0x20, 0x03, 0x01, 0x03)
                                                                : Header(0x20, 0x00, 0x00, 0x02);
        if (!Send(d, verify + psc, QStringLiteral("校验密码, 什么也没写")).replied) return;
    }
    const auto writable = Writable(d);
    if (!writable) return;

    std::vector<int> skipped;
    int written = 0;
    for (int at = 0; at < d.size();) {
        if (!(*writable)[static_cast<std::size_t>(at)]) {
            skipped.push_back(at++);
            continue;
        }
        // A run of writable bytes, cut at the chunk (or the chip's page) boundary.
        int end = at + 1;
        const int limit = (at / d.writeChunk() + 1) * d.writeChunk();
        while (end < std::min(limit, d.size()) && (*writable)[static_cast<std::size_t>(end)]) ++end;
        const QByteArray header = AddressHeader(d, 0xD0, at, end - at);
        if (!Send(d, header + image.mid(at, end - at),
                  QStringLiteral("写地址 %1 起的 %2 字节").arg(HexAddress(at)).arg(end - at))
                 .replied) {
            d.result->setText(QStringLiteral("写整卡在地址 %1 中止").arg(HexAddress(at)));
            Remember(d, HistoryKind::CardWritten,
                     QStringLiteral("写入 %1 字节; ").arg(written) + d.result->text());
            return;
        }
        written += end - at;
        at = end;
    }
    bool complete = false;
    const QByteArray back = ReadMemory(d, complete);
    if (!complete) {
        // The card was written all the same: the history says so.
        Remember(d, HistoryKind::CardWritten,
                 QStringLiteral("写入 %1 字节, 未能读回核对").arg(written));
        return;
    }
    std::vector<int> differs;
    for (int a = 0; a < d.size(); ++a)
        if ((*writable)[static_cast<std::size_t>(a)] && back.at(a) != image.at(a))
            differs.push_back(a);
    QStringList lines{QStringLiteral("写入 %1 字节").arg(written)};
    if (!skipped.empty())
        lines << QStringLiteral("跳过受保护的字节: %1").arg(AddressRanges(skipped));
    if (!differs.empty()) lines << QStringLiteral("读回不同的字节: %1").arg(AddressRanges(differs));
    d.image = back;
    d.view->setPlainText(HexLines(back));
    d.result->setText(lines.join(QStringLiteral("; ")));
    Remember(d, HistoryKind::CardWritten, d.result->text());
    d.prompter().information(kWriteTitle, lines.join(QStringLiteral("\r\n")));
}

void Run(MemoryDump& d, void (*work)(MemoryDump&)) {
    d.firstCommand = true;
    work(d);
}

}  // namespace

QGroupBox* NewMemoryDumpFrame(const IcCardArea& area, MemoryChip chip,
                              std::vector<QLineEdit*> psc) {
    const ChipInfo& info = kChips[static_cast<int>(chip)];
    const QString prefix = QString::fromLatin1(info.prefix);
    auto* frame = new QGroupBox(QStringLiteral("整卡读写"));
    frame->setObjectName(prefix + QStringLiteral("WholeFrame"));
    auto* layout = new QVBoxLayout(frame);
    const auto d = std::make_shared<MemoryDump>();
    d->context = area.context;
    d->chip = chip;
    d->info = &info;
    d->psc = std::move(psc);

    auto* row = new QHBoxLayout;
    if (chip == MemoryChip::I2c) {
        d->i2cSize = new QComboBox;
        d->i2cSize->setObjectName(QStringLiteral("I2cWholeSizeCombo"));
        for (const I2cSize& s : kI2cSizes) d->i2cSize->addItem(QString::fromLatin1(s.name));
        row->addWidget(new QLabel(QStringLiteral("卡类型")));
        row->addWidget(d->i2cSize);
    }
    const CommandContext& c = *area.context;
    const auto button = [&](const char* suffix, const QString& caption, void (*work)(MemoryDump&)) {
        const QByteArray name = info.prefix + QByteArray(suffix);
        // Work that talks to the card asks for the port before any file is chosen.
        AddButton(row, name.constData(), caption, c, [d, work, &c] {
            if (work == SaveWhole)
                Run(*d, work);
            else
                c.runner.openAfterGuard([&] { Run(*d, work); });
        });
    };
    button("ReadWholeBtn", kReadTitle, ReadWhole);
    button("SaveWholeBtn", kSaveTitle, SaveWhole);
    button("WriteWholeBtn", kWriteTitle, WriteWhole);
    d->result = new QLabel;
    d->result->setObjectName(prefix + QStringLiteral("WholeResult"));
    row->addWidget(d->result, 1);
    layout->addLayout(row);
    d->view = NewDumpView(prefix + QStringLiteral("WholeView"));
    d->view->setMaximumHeight(160);
    layout->addWidget(d->view);
    return frame;
}

}  // namespace qrd
