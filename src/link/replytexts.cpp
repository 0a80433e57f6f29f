/*
 * Turns the two code bytes of a reader's refusal and the two status bytes of a card reply into
 * text for the user. Both paths build a short string key from the bytes and search a constant
 * table from the top for an exact, case-sensitive match. They differ on a miss: a refusal code
 * without an entry yields no text and shows nothing, while a status word without one gets a fixed
 * fallback text. Nothing here changes after start-up, so calls may come in any order.
 */
#include "replytexts.h"

#include <array>

#include "hex.h"
#include "prompter.h"

namespace qrd {

namespace {

// One row of either table. The key is compared as Latin-1 and so stays plain ASCII; the text is
// decoded as UTF-8 and may hold any character.
struct CodeText {
    const char* code;
    const char* text;
};

// Still a description: a code with this text counts as found, so "03" is shown to the user with
// dashes, whereas "70", which has no row, is not shown.
constexpr const char* kUnassigned = "--------";

// Kept in the reader's own order; the codes are distinct.
constexpr std::array<CodeText, 75> kNegativeReplies{{
    {"00", "A given command code is unidentified"},
    {"01", "Parameter is not correct"},
    {"02", "Command execution is impossible"},
    {"03", kUnassigned},
    {"04", "Command data error"},
    {"05", "Tried to card feed commands before the IC contact release command"},
    {"06", kUnassigned},
    {"07", kUnassigned},
    {"08", kUnassigned},
    {"09", kUnassigned},
    {"10", "Card jam"},
    {"11", "Shutter failure"},
    {"12", "Sensor failure of PD1, PD2, PD3, PDI / Card remains inside"},
    {"13", "Irregular card length (LONG)"},
    {"14", "Irregular card length (SHORT)"},
    {"15", "F-ROM error / EEPROM error"},
    {"16", "The card was moved forcibly"},
    {"17", "Jam error at retrieve"},
    {"18", "SW1 or SW2 error"},
    {"19", "Card was not inserted from the rear"},
    {"20", "Read Error (Parity error)"},
    {"21", "Read Error"},
    {"22", "Write Error"},
    {"23", "Read Error (Only SS-ES-LRC)"},
    {"24", "Read Error (no encode and/or no magnetic stripe)"},
    {"25", "Write Verify Error (Quality error)"},
    {"26", "Read Error (No SS)"},
    {"27", "Read Error (No ES)"},
    {"28", "Read Error (LRC error)"},
    {"29", "Write Verify Error (Data discordance)"},
    {"30", "Power Down"},
    {"31", "DSR signal was turned to OFF"},
    {"32", kUnassigned},
    {"33", kUnassigned},
    {"34", kUnassigned},
    {"35", kUnassigned},
    {"36", kUnassigned},
    {"37", kUnassigned},
    {"38", kUnassigned},
    {"39", kUnassigned},
    {"40", "Card was pulled out during capture"},
    {"41", "Failure at IC contact solenoid or sensor ICD"},
    {"42", kUnassigned},
    {"43", "Card could not be set to IC contact position"},
    {"44", kUnassigned},
    {"45", "ICRW ejected the card forcibly"},
    {"46", "The ejected card has not been withdrawn until the specified time"},
    {"47", kUnassigned},
    {"48", kUnassigned},
    {"49", kUnassigned},
    {"50", "Retract counter overflow"},
    {"51", "Motor error"},
    {"52", kUnassigned},
    {"53", "Digital decode read error"},
    {"54", "Anti-fishing pin moving error"},
    {"55", "The command cannot be executed since the pin is down"},
    {"56", kUnassigned},
    {"57", kUnassigned},
    {"58", "Anti-fishing pin is during the movement"},
    {"59", kUnassigned},
    {"60", "Abnormal condition was found on the power-line (Vcc) of IC card"},
    {"61", "Receiving error of ATR"},
    {"62", "The specified protocol does not agree with that of IC card"},
    {"63", "IC card communication error (IC card does not respond)."},
    {"64", "IC card communication error (Other than “63”)"},
    {"65", "HOST sends command for IC card communication before receiving ATR"},
    {"66", "Tried to communicate with IC card not supported in ICRW."},
    {"67", kUnassigned},
    {"68", kUnassigned},
    {"69", "Tried to communicate with IC card not supported in Protocol EMV2000."},
    {"80", "Write Error (No '1')"},
    {"81", "Write Verify Error"},
    {"A0", "Card issuing machine stack (boxes) and the channels are non-card"},
    {"A1", "The Error Bin is Full"},
    {"B0", "Not received Initialize command"},
}};

// Keys must be spelled just as ByteToHex writes two bytes, letter case included. The array size
// goes with the rows: a row too many does not compile, a row too few leaves an entry with null
// pointers.
constexpr std::array<CodeText, 8> kStatusWords{{
    {"9000", "命令被正确执行，操作成功"},
    {"6700", "Lc 指定长度溢出,命令不能执行"},
    {"6B00", "P1/P2 参数错误，命令不能执行"},
    {"6F00", "命令操作失败"},
    {"6F01", "密码校验失败"},
    {"6F02", "卡已报废(密码校验错误次数超过卡允许错误次数)"},
    {"6D00", "INS 错误，命令不能执行"},
    {"6E00", "CLA 错误，命令不能执行"},
}};

// The reader's code bytes as characters; bytes above 0x7F are kept as Latin-1 so that they
// never match a code.
QString CodeChars(std::uint8_t e1, std::uint8_t e0) {
    // e1 comes first: 0x31 and 0x30 give "10".
    const QChar chars[2] = {QChar(e1), QChar(e0)};
    // The length is passed because the array has no terminating null.
    return QString(chars, 2);
}

}  // namespace

std::optional<QString> NegativeReplyDescription(const QString& code) {
    // Spaces around the code are ignored, so " 10 " finds "10"; letter case is not, so "a0" finds
    // nothing.
    const QString key = code.trimmed();
    for (const auto& entry : kNegativeReplies)
        if (key == QLatin1String(entry.code)) return QString::fromUtf8(entry.text);
    return std::nullopt;
}

QStringList NegativeReplyCodes() {
    QStringList codes;
    // Rows without an assigned meaning are included.
    for (const auto& entry : kNegativeReplies) codes << QLatin1String(entry.code);
    return codes;
}

void ShowNegativeReply(Prompter& prompter, std::uint8_t e1, std::uint8_t e0) {
    // The lookup trims its own copy; the heading keeps both characters as received.
    const QString code = CodeChars(e1, e0);
    if (const auto text = NegativeReplyDescription(code))
        prompter.information(QStringLiteral("Negative response:") + code, *text);
}

QString StatusWordText(std::uint8_t sw1, std::uint8_t sw2) {
    // The whole word has to match: 0x6F and 0x01 give "6F01", which is listed, but "6F03" falls
    // through to the fallback although "6F00" is there.
    const QString word = ByteToHex(sw1) + ByteToHex(sw2);
    for (const auto& entry : kStatusWords)
        if (word == QLatin1String(entry.code)) return QString::fromUtf8(entry.text);
    return QStringLiteral("未知错误");
}

QString StatusWordDigits(const Reply& reply) {
    // Built like the key in StatusWordText, so for a listed word these digits equal its table key.
    return ByteToHex(reply.sw1()) + ByteToHex(reply.sw2());
}

}  // namespace qrd
