// A memory card's binary image as "写整卡" opens it, for each card and size the frames offer
// (byte 0 picks one): taken only whole, and then exactly as the file holds it.
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "carddumps.h"
#include "filecheck.h"

using namespace qrd;

namespace {

struct Card {
    const char* name;
    int size;
};
constexpr Card kCards[] = {
    {"SLE4442", 256}, {"SLE4428", 1024}, {"Ultralight", 64}, {"24C01", 128},
    {"24C02", 256},   {"24C04", 512},    {"24C08", 1024},    {"24C16", 2048},
    {"24C32", 4096},  {"24C64", 8192},   {"24C128", 16384},  {"24C256", 32768},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const Card& card = kCards[data[0] % std::size(kCards)];
    const QString name = QStringLiteral("card.bin");
    const QByteArray content(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const Loaded<QByteArray> loaded =
        ParseMemoryImage(content, name, card.size, QString::fromLatin1(card.name));
    FUZZ_CHECK(loaded.value.has_value() == (content.size() == card.size));
    if (loaded.value) {
        FUZZ_CHECK(*loaded.value == content);
        FUZZ_CHECK(loaded.error.isEmpty());
        return 0;
    }
    // A binary file has no lines to name.
    FUZZ_CHECK_AT(NamedLine(loaded.error, name) == 0, qPrintable(loaded.error));
    FUZZ_CHECK(loaded.error.contains(QString::fromLatin1(card.name)));
    return 0;
}
