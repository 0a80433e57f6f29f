#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace qrd {

inline constexpr std::uint8_t kStx = 0xF2;
inline constexpr std::uint8_t kEtx = 0x03;
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kEot = 0x04;
inline constexpr std::uint8_t kNak = 0x15;
inline constexpr std::uint8_t kCommandByte = 'C';
inline constexpr std::uint8_t kPositive = 'P';
inline constexpr std::uint8_t kNegative = 'N';
inline constexpr int kHeaderSize = 4;
// The caller's reply buffer: TEXT, ETX and BCC of the longest reply the tool accepts.
inline constexpr int kReplyCapacity = 1025;

// XOR of every byte but the last, which is the slot the BCC goes into.
std::uint8_t ComputeBcc(const QByteArray& buffer);

// STX, ADDR, LEN (big-endian, counting the TEXT), 'C' CM PM data, ETX, BCC.
QByteArray EncodeCommandFrame(std::uint8_t address, std::uint8_t cm, std::uint8_t pm,
                              const QByteArray& data = {});

// The TEXT of a command: 'C', CM, PM, data. Handlers describe commands this way.
struct CommandText {
    std::uint8_t cm = 0;
    std::uint8_t pm = 0;
    QByteArray data;
};
inline QByteArray EncodeCommandFrame(std::uint8_t address, const CommandText& text) {
    return EncodeCommandFrame(address, text.cm, text.pm, text.data);
}

// "0".."F" (either case) to the address byte.
std::optional<std::uint8_t> ParseReaderAddress(const QString& text);

// What an exchange hands back: the reply TEXT, its ETX and its BCC. Every accessor is bounded
// by count(); a position outside the reply reads as 0x00.
class Reply {
  public:
    Reply() = default;
    explicit Reply(QByteArray bytes) : bytes_(std::move(bytes)) {}

    int count() const { return static_cast<int>(bytes_.size()); }
    const QByteArray& bytes() const { return bytes_; }
    std::uint8_t at(int index) const {
        return index >= 0 && index < count() ? static_cast<std::uint8_t>(bytes_[index]) : 0;
    }

    bool isPositive() const { return count() > 0 && at(0) == kPositive; }
    bool isNegative() const { return count() > 0 && at(0) == kNegative; }
    std::uint8_t cm() const { return at(1); }
    std::uint8_t pm() const { return at(2); }
    // st0..st2 of a positive reply.
    std::uint8_t status(int i) const { return at(3 + i); }
    // The last TEXT byte stands at count - 3.
    int lastTextIndex() const { return count() - 3; }
    // TEXT bytes from index `first` to the last TEXT byte (empty when there are none).
    QByteArray textFrom(int first) const;
    // A TEXT byte, or nullopt when the reply ends before it: the ETX and BCC that follow the
    // TEXT are never read as the reader's data.
    std::optional<std::uint8_t> textByte(int index) const {
        if (index < 0 || index > lastTextIndex()) return std::nullopt;
        return at(index);
    }
    QByteArray data() const { return textFrom(6); }
    // The data as the reader's text: every byte exactly one character, whatever its value, so
    // nothing is merged, replaced or dropped on the way to the screen.
    QString dataCharacters() const { return QString::fromLatin1(data()); }
    std::uint8_t errorHigh() const { return at(3); }
    std::uint8_t errorLow() const { return at(4); }
    // SW1 SW2 of a card command: the two bytes before ETX.
    std::uint8_t sw1() const { return at(count() - 4); }
    std::uint8_t sw2() const { return at(count() - 3); }

  private:
    QByteArray bytes_;
};

}  // namespace qrd
