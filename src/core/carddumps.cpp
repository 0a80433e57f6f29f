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

bool AllHex(const QByteArray& text) {
    return std::all_of(text.begin(), text.end(), IsHexDigit);
}

// A trailer can never be all zeros: the card keeps every access bit once inverted.
bool TrailerBlank(const MifareImage& image, int sector) {
    const int trailer = MifareFirstBlock(sector) + MifareBlocksIn(sector) - 1;
    const QByteArray t = image.block(trailer);
    return std::all_of(t.begin(), t.end(), [](char c) { return c == 0; });
}

Loaded<MifareImage> Failed(const QString& fileName, int line, const QString& what) {
    return {std::nullopt, FileProblem(fileName, line, what)};
}

Loaded<MifareImage> ParseBinary(const QByteArray& content) {
    const int sectors = content.size() == MifareBlockCount(kMifare1kSectors) * kMifareBlockSize
                            ? kMifare1kSectors
                            : kMifare4kSectors;
    MifareImage image(sectors);
    image.bytes = content;
    for (int s = 0; s < sectors; ++s) {
        const bool read = !TrailerBlank(image, s);
        for (int b = 0; b < MifareBlocksIn(s); ++b)
            image.known[static_cast<std::size_t>(MifareFirstBlock(s) + b)] = read;
    }
    return {std::move(image), {}};
}

struct TextSector {
    int number;
    int line;  // of its "+Sector" mark
    std::vector<std::optional<QByteArray>> blocks;
};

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
        const bool shape =
            line.size() == kUnreadBlock.size() &&
            std::all_of(line.begin(), line.end(), [](char c) { return IsHexDigit(c) || c == '-'; });
        if (!shape)
            return Failed(fileName, lineNumber, QStringLiteral("不是 32 位十六进制数的块数据"));
        TextSector& s = sectors.back();
        if (static_cast<int>(s.blocks.size()) == MifareBlocksIn(s.number))
            return Failed(fileName, lineNumber,
                          QStringLiteral("扇区 %1 只有 %2 块, 这一行多出来了")
                              .arg(s.number)
                              .arg(MifareBlocksIn(s.number)));
        if (AllHex(line))
            s.blocks.push_back(QByteArray::fromHex(line));
        else
            s.blocks.push_back(std::nullopt);
    }
    if (sectors.empty()) return Failed(fileName, 0, QStringLiteral("文件中没有扇区"));
    if (const auto problem = complete(sectors.back())) return {std::nullopt, *problem};

    const int highest =
        std::max_element(sectors.begin(), sectors.end(), [](const auto& a, const auto& b) {
            return a.number < b.number;
        })->number;
    MifareImage image(highest >= kMifare1kSectors ? kMifare4kSectors : kMifare1kSectors);
    for (const TextSector& s : sectors)
        for (int b = 0; b < static_cast<int>(s.blocks.size()); ++b)
            if (const auto& data = s.blocks[static_cast<std::size_t>(b)])
                image.setBlock(MifareFirstBlock(s.number) + b, *data);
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

MifareImage::MifareImage(int sectorCount)
    : sectors(sectorCount),
      bytes(MifareBlockCount(sectorCount) * kMifareBlockSize, '\0'),
      known(static_cast<std::size_t>(MifareBlockCount(sectorCount)), false) {}

void MifareImage::setBlock(int index, const QByteArray& data) {
    bytes.replace(index * kMifareBlockSize, kMifareBlockSize, data.left(kMifareBlockSize));
    known[static_cast<std::size_t>(index)] = true;
}

bool MifareImage::sectorKnown(int sector) const {
    for (int b = 0; b < MifareBlocksIn(sector); ++b)
        if (known[static_cast<std::size_t>(MifareFirstBlock(sector) + b)]) return true;
    return false;
}

QByteArray MifareBinary(const MifareImage& image) {
    QByteArray out = image.bytes;
    for (int b = 0; b < image.blocks(); ++b)
        if (!image.known[static_cast<std::size_t>(b)])
            out.replace(b * kMifareBlockSize, kMifareBlockSize, QByteArray(kMifareBlockSize, '\0'));
    return out;
}

QByteArray MifareTextDump(const MifareImage& image) {
    QByteArray out;
    for (int s = 0; s < image.sectors; ++s) {
        out += kSectorMark + QByteArray::number(s) + '\n';
        for (int b = 0; b < MifareBlocksIn(s); ++b) {
            const int at = MifareFirstBlock(s) + b;
            out += image.known[static_cast<std::size_t>(at)] ? image.block(at).toHex().toUpper()
                                                             : kUnreadBlock;
            out += '\n';
        }
    }
    return out;
}

Loaded<MifareImage> ParseMifareDump(const QByteArray& content, const QString& fileName) {
    // A text dump may start with a byte-order mark or blank lines; a binary image starts with
    // the card's serial number, never with "+Sector".
    QByteArray head = content.left(64);
    if (head.startsWith("\xEF\xBB\xBF")) head.remove(0, 3);
    if (head.trimmed().startsWith(kSectorWord)) {
        QByteArray text = content;
        if (text.startsWith("\xEF\xBB\xBF")) text.remove(0, 3);
        return ParseText(text, fileName);
    }
    const qsizetype size = content.size();
    if (size == MifareBlockCount(kMifare1kSectors) * kMifareBlockSize ||
        size == MifareBlockCount(kMifare4kSectors) * kMifareBlockSize)
        return ParseBinary(content);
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
