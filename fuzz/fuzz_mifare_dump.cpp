// A Mifare Classic dump as "读文件" opens it: the text dump or a raw image of 1 KB or 4 KB. A
// dump read writes back, in its own format, to a file that reads as the same card.
#include <cstddef>
#include <cstdint>

#include "carddumps.h"
#include "filecheck.h"

using namespace qrd;

namespace {

const QString kName = QStringLiteral("card.txt");

bool SameCard(const MifareImage& a, const MifareImage& b) {
    return a.sectors == b.sectors && a.knownBytes == b.knownBytes &&
           MifareBinary(a) == MifareBinary(b);
}

void CheckImage(const MifareImage& image) {
    const int blocks = MifareBlockCount(image.sectors);
    FUZZ_CHECK(image.sectors == kMifare1kSectors || image.sectors == kMifare4kSectors);
    FUZZ_CHECK(image.bytes.size() == blocks * kMifareBlockSize);
    FUZZ_CHECK(image.knownBytes.size() == std::size_t(blocks * kMifareBlockSize));
    FUZZ_CHECK(image.lines.size() == std::size_t(blocks));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray content(reinterpret_cast<const char*>(data), qsizetype(size));
    const Loaded<MifareImage> loaded = ParseMifareDump(content, kName);
    if (!loaded.value) {
        CheckRefusal(loaded.error, kName, content);
        return 0;
    }
    const MifareImage& image = *loaded.value;
    CheckImage(image);
    for (int line : image.lines) FUZZ_CHECK(line >= 0 && line <= LinesIn(content));

    // The text keeps every byte and which are known.
    const QByteArray text = MifareTextDump(image);
    const Loaded<MifareImage> fromText = ParseMifareDump(text, kName);
    FUZZ_CHECK_AT(fromText.value, qPrintable(fromText.error));
    FUZZ_CHECK(SameCard(image, *fromText.value));
    FUZZ_CHECK(MifareTextDump(*fromText.value) == text);

    // A raw image has no mark for a byte not known, so a key of zeros reads as one not known;
    // what it keeps, it keeps, and written again it is the same file.
    const QByteArray binary = MifareBinary(image);
    FUZZ_CHECK(binary.size() == image.bytes.size());
    const Loaded<MifareImage> fromBinary = ParseMifareDump(binary, kName);
    FUZZ_CHECK_AT(fromBinary.value, qPrintable(fromBinary.error));
    CheckImage(*fromBinary.value);
    FUZZ_CHECK(fromBinary.value->sectors == image.sectors);
    FUZZ_CHECK(MifareBinary(*fromBinary.value) == binary);
    for (std::size_t i = 0; i < image.knownBytes.size(); ++i)
        FUZZ_CHECK(!fromBinary.value->knownBytes[i] || image.knownBytes[i] ||
                   binary[qsizetype(i)] == 0);
    if (content.size() == binary.size() && content == binary)
        FUZZ_CHECK(SameCard(image, *fromBinary.value));
    return 0;
}
