/*
 * Activates a contactless card, asks for its state and detects its type. Activation clears the
 * displays, sends the chosen protocol order and lets ShowActivatedCard sort the reply by its
 * family byte, fill the matching fields and select a tab. The state query and the detection
 * instead look up the reply's card code in kCardCodes; the detection may also switch the tab,
 * while the query only reports.
 */
#include "rfactivation.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <optional>

#include "commandbuttons.h"
#include "commandcontext.h"
#include "commandrunner.h"
#include "commands.h"
#include "hex.h"
#include "rfpage.h"

namespace qrd {

namespace {

struct ActivationOrder {
    const char* entry;
    char first;   // the protocol the reader tries first
    char second;  // the one it tries next, '0' for none
};
// ActivationOrders lists these in table order and ActivateRfCard uses the selected index here, so
// the list on the page must keep the same order.
constexpr ActivationOrder kOrders[] = {
    {"Type A协议,Type B协议", 'A', 'B'},
    {"Type B协议,Type A协议", 'B', 'A'},
    {"Type A协议(只激活)", 'A', '0'},
    {"Type B协议(只激活)", 'B', '0'},
};

// The families the activation reply names in TEXT byte 6.
constexpr char kMifare = 'M';
constexpr char kTypeA = 'A';
constexpr char kTypeB = 'B';

struct MifareKind {
    std::uint8_t atqaLow;
    RfTab tab;
    const char* text;
    int sizeEntry;  // in the whole-card size list; -1: not a Mifare Classic card
};
// An S70 opens the S50 tab too, since both are Mifare Classic; only the text and size entry
// differ.
constexpr MifareKind kMifareKinds[] = {
    {0x04, RfTab::S50, "Mifare one S50卡", 0},
    {0x02, RfTab::S50, "Mifare one S70卡", 1},
    {0x44, RfTab::Ultralight, "Mifare one UL卡", -1},
};

struct CardCode {
    const char* code;
    const char* stateText;
    const char* detectionText;
    // nullopt leaves the current tab as it is.
    std::optional<RfTab> tab;
};
constexpr CardCode kCardCodes[] = {
    {"00", "没有RF卡激活", "末知卡类型", std::nullopt},
    {"10", "Mifare one S50卡", "S50 card", RfTab::S50},
    {"11", "Mifare one S70卡", "S70 card", RfTab::S50},
    {"12", "Mifare one UL卡", "Ultralight card", RfTab::Ultralight},
    {"20", "Type A CPU卡", "Type A CPU", RfTab::TypeA},
    {"30", "Type B CPU卡", "Type B CPU", RfTab::TypeB},
};
constexpr const char* kUnknownCodeDetection = "未知卡类型错误";

// Returns a pointer into the static table, or nullptr for a code not listed, which callers must
// handle.
const CardCode* FindCardCode(const QString& code) {
    for (const CardCode& entry : kCardCodes)
        if (code == QLatin1String(entry.code)) return &entry;
    return nullptr;
}

const QString kStateTitle = QStringLiteral("射频卡查状态");
const QString kActivatedCard = QStringLiteral("以下为激活的射频卡\r\n");

// The serial number n bytes long from TEXT byte 10, as far as the reply holds it.
QByteArray SerialNumber(const Reply& reply) {
    return reply.textFrom(10).left(reply.at(9));
}

// Fills the displays from a positive activation reply; returns the card text, or nullopt for
// a family the page does not know.
std::optional<QString> ShowActivatedCard(const RfPageControls& p, const Reply& reply) {
    switch (static_cast<char>(reply.at(6))) {
        case kTypeA: {
            // Byte 9 is the serial number's length n. With n = 4 the serial number is bytes 10 to
            // 13, the SAK is byte 14 and the rest starts at 15, hence 11 + n below.
            p.typeASerial->setText(BytesToHex(SerialNumber(reply)));
            // The SAK after the serial number is skipped.
            p.typeAAts->setText(BytesToHex(reply.textFrom(11 + reply.at(9))));
            SelectRfTab(p, RfTab::TypeA);
            return QStringLiteral("当前卡片符合ISO/IEC 14443 Type A 协议");
        }
        case kTypeB:
            p.typeBAnswer->setText(BytesToHex(reply.textFrom(7)));
            SelectRfTab(p, RfTab::TypeB);
            return QStringLiteral("当前卡片符合ISO/IEC 14443 Type B 协议");
        case kMifare:
            for (const MifareKind& kind : kMifareKinds) {
                if (reply.at(8) != kind.atqaLow) continue;
                QLabel* serial =
                    kind.tab == RfTab::Ultralight ? p.ultralightSerial : p.mifareSerial;
                serial->setText(BytesToHex(SerialNumber(reply)));
                // The -1 of an Ultralight must not reach the combo box, where it would clear the
                // selection.
                if (kind.sizeEntry >= 0 && p.mifareSize)
                    p.mifareSize->setCurrentIndex(kind.sizeEntry);
                SelectRfTab(p, kind.tab);
                return QString::fromUtf8(kind.text);
            }
            // A Mifare card of an unlisted kind gives an empty text rather than nullopt, so the
            // message still appears with its heading, but no tab is selected.
            return QString();
        default:
            return std::nullopt;
    }
}

}  // namespace

const CommandButton kReleaseButton = {"RFCardDownBtn",   "下电(释放)", cmd::kRfCard,
                                      cmd::rf::kRelease, {},           "下电(释放)",
                                      "下电(释放)成功"};

QStringList ActivationOrders() {
    QStringList entries;
    for (const ActivationOrder& order : kOrders) entries << QString::fromUtf8(order.entry);
    return entries;
}

void ActivateRfCard(const RfPageControls& p) {
    // The activation clears and fills fields on every tab; the handlers below take copies.
    if (p.buildTabs) p.buildTabs();
    // The handlers keep a reference to the context, which must therefore outlive the command.
    const CommandContext& c = *p.context;
    c.runner.run({
        .build = [p]() -> std::optional<CommandText> {
            // A failed activation must not leave the last card's numbers looking current.
            for (QLabel* serial : {p.mifareSerial, p.ultralightSerial, p.typeASerial})
                serial->clear();
            p.typeBAnswer->clear();
            p.typeAAts->clear();
            const int index = p.order->currentIndex();
            // The index is -1 when nothing is selected. The displays are already cleared by then.
            if (index < 0 || index >= static_cast<int>(std::size(kOrders))) return std::nullopt;
            const ActivationOrder& order = kOrders[index];
            // The data is two characters: "AB" tries Type A first and then Type B, and "A0" ends
            // in the character '0', not a zero byte.
            return CommandText{cmd::kRfCard, cmd::rf::kActivate,
                               QByteArray(1, order.first) + order.second};
        },
        .onPositive =
            [p, &c](const Reply& reply) {
                // An unknown family gives nullopt and shows no message.
                if (const auto card = ShowActivatedCard(p, reply))
                    c.prompter.information(kStateTitle, kActivatedCard + *card);
            },
    });
}

void QueryRfCardState(const RfPageControls& p) {
    const CommandContext& c = *p.context;
    c.runner.run({
        .build = Fixed({cmd::kRfCard, cmd::rf::kState, {}}),
        .onPositive =
            [&c](const Reply& reply) {
                const CardCode* code = FindCardCode(RfCardCode(reply));
                // An unlisted code shows the heading with nothing after it.
                c.prompter.information(
                    kStateTitle,
                    kActivatedCard + (code ? QString::fromUtf8(code->stateText) : QString()));
            },
    });
}

void DetectRfCardType(const RfPageControls& p) {
    const CommandContext& c = *p.context;
    c.runner.run({
        .build = Fixed({cmd::kDetectType, cmd::detect::kContactless, {}}),
        .onPositive =
            [p, &c](const Reply& reply) {
                // Code "11" selects the S50 tab and reports "S70 card"; "00" reports its text but
                // switches no tab; an unlisted code gets kUnknownCodeDetection.
                const CardCode* code = FindCardCode(RfCardCode(reply));
                if (code && code->tab) SelectRfTab(p, *code->tab);
                const char* text = code ? code->detectionText : kUnknownCodeDetection;
                c.prompter.information(
                    QStringLiteral("自动测RF卡型"),
                    QStringLiteral("自动测RF卡型完成\r\n") + QString::fromUtf8(text));
            },
    });
}

}  // namespace qrd
