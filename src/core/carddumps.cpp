#include "carddumps.h"

#include <QFileInfo>
#include <QList>
#include <algorithm>

namespace qrd {

namespace {

const QByteArray kSectorMark = "+Sector: ";
const QByteArray kSectorWord = "+Sector:";
const QByteArray kUnreadBlock(2 * kMifareBlockSize, '-');

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// What a text dump is written in: printable ASCII and line ends.
bool IsText(char c) {
    return (c >= ' ' && c <= '~') || c == '\t' || c == '\r' || c == '\n';
}

bool AllHex(const QByteArray& text) {
    return std::all_of(text.begin(), text.end(), IsHexDigit);
}

Loaded<MifareImage> Failed(const QString& fileName, int line, const QString& what) {
    return {std::nullopt, FileProblem(fileName, line, what)};
}

bool AllZero(const QByteArray& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

Loaded<MifareImage> ParseBinary(const QByteArray& content) {
    const int sectors = content.size() == MifareBlockCount(kMifare1kSectors) * kMifareBlockSize
                            ? kMifare1kSectors
                            : kMifare4kSectors;
    MifareImage image(sectors);
    for (int b = 0; b < image.blocks(); ++b)
        image.setBlock(b, content.mid(b * kMifareBlockSize, kMifareBlockSize));
    for (int s = 0; s < sectors; ++s) {
        const int trailer = MifareTrailerBlock(s);
        const QByteArray t = image.block(trailer);
        if (AllZero(t)) {
            for (int b = MifareFirstBlock(s); b <= trailer; ++b)
                image.forget(b, 0, kMifareBlockSize);
            continue;
        }
        // The image keeps a key nobody knew as zeros; written back, such a key would lock the
        // sector.
        for (int key : {kTrailerKeyA, kTrailerKeyB})
            if (AllZero(t.mid(key, kTrailerKeySize))) image.forget(trailer, key, kTrailerKeySize);
    }
    return {std::move(image), {}};
}

struct TextBlock {
    QByteArray bytes;
    std::vector<bool> known;
    int line;
};

struct TextSector {
    int number;
    int line;  // of its "+Sector" mark
    std::vector<TextBlock> blocks;
};

// Two hex digits a byte, or "--" for a byte the tool that wrote the line did not know.
std::optional<TextBlock> ParseBlockLine(const QByteArray& line, int lineNumber) {
    if (line.size() != kUnreadBlock.size()) return std::nullopt;
    TextBlock block{QByteArray(kMifareBlockSize, '\0'), std::vector<bool>(kMifareBlockSize, false),
                    lineNumber};
    for (int i = 0; i < kMifareBlockSize; ++i) {
        const QByteArray pair = line.mid(2 * i, 2);
        if (pair == "--") continue;
        if (!AllHex(pair)) return std::nullopt;
        block.bytes[i] = static_cast<char>(pair.toInt(nullptr, 16));
        block.known[static_cast<std::size_t>(i)] = true;
    }
    return block;
}

Loaded<MifareImage> ParseText(const QByteArray& content, const QString& fileName) {
    std::vector<TextSector> sectors;
    const QList<QByteArray> lines = content.split('\n');
    auto complete = [&](const TextSector& s) -> std::optional<QString> {
        const int want = MifareBlocksIn(s.number);
        if (static_cast<int>(s.blocks.size()) == want) return std::nullopt;
        return FileProblem(fileName, s.line,
                           QStringLiteral("扇区 %1 应有 %2 块, 文件中有 %3 块")
                               .arg(s.number)
                               .arg(want)
                               .arg(s.blocks.size()));
    };
    for (int i = 0; i < lines.size(); ++i) {
        const int lineNumber = i + 1;
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty()) continue;
        if (line.startsWith(kSectorWord)) {
            if (!sectors.empty())
                if (const auto problem = complete(sectors.back())) return {std::nullopt, *problem};
            bool ok = false;
            const QByteArray digits = line.mid(kSectorWord.size()).trimmed();
            const int number = digits.toInt(&ok, 10);
            if (!ok ||
                !std::all_of(digits.begin(), digits.end(),
                             [](char c) { return c >= '0' && c <= '9'; }) ||
                number < 0 || number >= kMifare4kSectors)
                return Failed(fileName, lineNumber,
                              QStringLiteral("扇区号 \"%1\" 不是 0 到 39 的数")
                                  .arg(QString::fromLatin1(digits)));
            for (const TextSector& s : sectors)
                if (s.number == number)
                    return Failed(
                        fileName, lineNumber,
                        QStringLiteral("扇区 %1 已在第 %2 行出现过").arg(number).arg(s.line));
            sectors.push_back({number, lineNumber, {}});
            continue;
        }
        if (sectors.empty())
            return Failed(fileName, lineNumber, QStringLiteral("块数据之前没有 \"+Sector: N\" 行"));
        const auto block = ParseBlockLine(line, lineNumber);
        if (!block)
            return Failed(fileName, lineNumber, QStringLiteral("不是 32 位十六进制数的块数据"));
        TextSector& s = sectors.back();
        if (static_cast<int>(s.blocks.size()) == MifareBlocksIn(s.number))
            return Failed(fileName, lineNumber,
                          QStringLiteral("扇区 %1 只有 %2 块, 这一行多出来了")
                              .arg(s.number)
                              .arg(MifareBlocksIn(s.number)));
        s.blocks.push_back(*block);
    }
    if (sectors.empty()) return Failed(fileName, 0, QStringLiteral("文件中没有扇区"));
    if (const auto problem = complete(sectors.back())) return {std::nullopt, *problem};

    const int highest =
        std::max_element(sectors.begin(), sectors.end(), [](const auto& a, const auto& b) {
            return a.number < b.number;
        })->number;
    MifareImage image(highest >= kMifare1kSectors ? kMifare4kSectors : kMifare1kSectors);
    for (const TextSector& s : sectors)
        for (int b = 0; b < static_cast<int>(s.blocks.size()); ++b) {
            const TextBlock& block = s.blocks[static_cast<std::size_t>(b)];
            const int at = MifareFirstBlock(s.number) + b;
            image.lines[static_cast<std::size_t>(at)] = block.line;
            for (int i = 0; i < kMifareBlockSize; ++i)
                if (block.known[static_cast<std::size_t>(i)])
                    image.setBytes(at, i, block.bytes.mid(i, 1));
        }
    return {std::move(image), {}};
}

}  // namespace

QString FileProblem(const QString& fileName, int line, const QString& what) {
    const QString name = QFileInfo(fileName).fileName();
    if (line <= 0) return QStringLiteral("文件 %1: %2").arg(name, what);
    return QStringLiteral("文件 %1 第 %2 行: %3").arg(name).arg(line).arg(what);
}

int MifareBlocksIn(int sector) {
    return sector < 32 ? 4 : 16;
}

int MifareFirstBlock(int sector) {
    return sector < 32 ? sector * 4 : 128 + (sector - 32) * 16;
}

int MifareBlockCount(int sectors) {
    return MifareFirstBlock(sectors);
}

int MifareTrailerBlock(int sector) {
    return MifareFirstBlock(sector) + MifareBlocksIn(sector) - 1;
}

MifareImage::MifareImage(int sectorCount)
    : sectors(sectorCount),
      bytes(MifareBlockCount(sectorCount) * kMifareBlockSize, '\0'),
      knownBytes(static_cast<std::size_t>(MifareBlockCount(sectorCount) * kMifareBlockSize), false),
      lines(static_cast<std::size_t>(MifareBlockCount(sectorCount)), 0) {}

void MifareImage::setBlock(int index, const QByteArray& data) {
    setBytes(index, 0, data.left(kMifareBlockSize));
}

void MifareImage::setBytes(int index, int offset, const QByteArray& data) {
    const int start = index * kMifareBlockSize + offset;
    bytes.replace(start, data.size(), data);
    for (int i = 0; i < data.size(); ++i) knownBytes[static_cast<std::size_t>(start + i)] = true;
}

void MifareImage::forget(int index, int offset, int count) {
    const int start = index * kMifareBlockSize + offset;
    bytes.replace(start, count, QByteArray(count, '\0'));
    for (int i = 0; i < count; ++i) knownBytes[static_cast<std::size_t>(start + i)] = false;
}

bool MifareImage::blockKnown(int index) const {
    for (int i = 0; i < kMifareBlockSize; ++i)
        if (!byteKnown(index, i)) return false;
    return true;
}

bool MifareImage::blockTouched(int index) const {
    for (int i = 0; i < kMifareBlockSize; ++i)
        if (byteKnown(index, i)) return true;
    return false;
}

bool MifareImage::sectorKnown(int sector) const {
    for (int b = 0; b < MifareBlocksIn(sector); ++b)
        if (blockTouched(MifareFirstBlock(sector) + b)) return true;
    return false;
}

std::optional<MifareAccess> DecodeMifareAccess(const QByteArray& trailer) {
    const auto byte = [&](int i) { return static_cast<std::uint8_t>(trailer.at(i)); };
    const std::uint8_t b6 = byte(kTrailerAccess), b7 = byte(kTrailerAccess + 1),
                       b8 = byte(kTrailerAccess + 2);
    MifareAccess access{};
    for (int i = 0; i < 4; ++i) {
        const int c1 = (b7 >> (4 + i)) & 1, c2 = (b8 >> i) & 1, c3 = (b8 >> (4 + i)) & 1;
        const int n1 = (b6 >> i) & 1, n2 = (b6 >> (4 + i)) & 1, n3 = (b7 >> i) & 1;
        if (c1 == n1 || c2 == n2 || c3 == n3) return std::nullopt;
        access[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(c1 << 2 | c2 << 1 | c3);
    }
    return access;
}

namespace {

// Who may write what of a trailer, by its access condition: never, or some key.
struct TrailerWrites {
    bool keyA, access, keyB;
};
constexpr TrailerWrites kTrailerWrites[8] = {
    {true, false, true},    // 000
    {true, true, true},     // 001
    {false, false, false},  // 010
    {true, true, true},     // 011
    {true, false, true},    // 100
    {false, true, false},   // 101
    {false, false, false},  // 110
    {false, false, false},  // 111
};
// Data block conditions under which no key may write the block.
constexpr bool kDataNeverWritten[8] = {false, true, true, false, false, true, false, true};

}  // namespace

bool MifareKeyBReadable(const MifareAccess& access) {
    return access[3] <= 2;
}

QStringList MifareFrozenParts(const MifareAccess& access, int sector) {
    const TrailerWrites w = kTrailerWrites[access[3]];
    if (w.access) return {};
    QStringList parts{QStringLiteral("控制字")};
    if (!w.keyA) parts << QStringLiteral("KEY A");
    if (!w.keyB) parts << QStringLiteral("KEY B");
    const bool large = MifareBlocksIn(sector) > 4;
    for (int g = 0; g < 3; ++g) {
        if (!kDataNeverWritten[access[static_cast<std::size_t>(g)]]) continue;
        parts << (large ? QStringLiteral("块 %1-%2").arg(g * 5).arg(g * 5 + 4)
                        : QStringLiteral("块 %1").arg(g));
    }
    return parts;
}

QByteArray MifareBinary(const MifareImage& image) {
    QByteArray out = image.bytes;
    for (int i = 0; i < out.size(); ++i)
        if (!image.knownBytes[static_cast<std::size_t>(i)]) out[i] = '\0';
    return out;
}

QByteArray MifareTextDump(const MifareImage& image) {
    QByteArray out;
    for (int s = 0; s < image.sectors; ++s) {
        out += kSectorMark + QByteArray::number(s) + '\n';
        for (int b = 0; b < MifareBlocksIn(s); ++b) {
            const int at = MifareFirstBlock(s) + b;
            const QByteArray hex = image.block(at).toHex().toUpper();
            for (int i = 0; i < kMifareBlockSize; ++i)
                out += image.byteKnown(at, i) ? hex.mid(2 * i, 2) : QByteArray("--");
            out += '\n';
        }
    }
    return out;
}

Loaded<MifareImage> ParseMifareDump(const QByteArray& content, const QString& fileName) {
    // A text dump may start with a byte-order mark or blank lines. A binary image starts with
    // whatever block 0 holds, "+Sector" included; but it has the size of a card and, unlike a
    // text dump, bytes that are not text.
    const qsizetype size = content.size();
    const bool cardSize = size == MifareBlockCount(kMifare1kSectors) * kMifareBlockSize ||
                          size == MifareBlockCount(kMifare4kSectors) * kMifareBlockSize;
    QByteArray head = content.left(64);
    const bool bom = head.startsWith("\xEF\xBB\xBF");
    if (bom) head.remove(0, 3);
    const bool text =
        head.trimmed().startsWith(kSectorWord) &&
        (!cardSize || std::all_of(content.begin() + (bom ? 3 : 0), content.end(), IsText));
    if (text) return ParseText(bom ? content.mid(3) : content, fileName);
    if (cardSize) return ParseBinary(content);
    return Failed(fileName, 0,
                  QStringLiteral("%1 字节, 既不是以 \"+Sector: 0\" 开头的文本转储, 也不是 1024 "
                                 "或 4096 字节的二进制映像")
                      .arg(size));
}

Loaded<std::vector<MifareKey>> ParseMifareKeyFile(const QByteArray& content,
                                                  const QString& fileName) {
    std::vector<MifareKey> keys;
    const QList<QByteArray> lines = content.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (i == 0 && line.startsWith("\xEF\xBB\xBF")) line.remove(0, 3);
        if (const qsizetype hash = line.indexOf('#'); hash >= 0) line.truncate(hash);
        line = line.trimmed();
        if (line.isEmpty()) continue;
        if (line.size() != 12 || !AllHex(line))
            return {std::nullopt, FileProblem(fileName, i + 1,
                                              QStringLiteral("\"%1\" 不是 12 位十六进制数的密钥")
                                                  .arg(QString::fromUtf8(line.left(40))))};
        const QByteArray bytes = QByteArray::fromHex(line);
        MifareKey key{};
        std::copy(bytes.begin(), bytes.end(), key.begin());
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    }
    return {std::move(keys), {}};
}

Loaded<QByteArray> ParseMemoryImage(const QByteArray& content, const QString& fileName, int size,
                                    const QString& cardName) {
    if (content.size() != size)
        return {std::nullopt, FileProblem(fileName, 0,
                                          QStringLiteral("%1 字节, %2 的映像应为 %3 字节")
                                              .arg(content.size())
                                              .arg(cardName)
                                              .arg(size))};
    return {content, {}};
}

}  // namespace qrd
