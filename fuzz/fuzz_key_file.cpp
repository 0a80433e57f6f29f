// A key file as "导入密钥" opens it. The keys read, written one a line, read back as the same
// keys in the same order; none twice.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "carddumps.h"
#include "filecheck.h"

using namespace qrd;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString name = QStringLiteral("keys.txt");
    const QByteArray content(reinterpret_cast<const char*>(data), qsizetype(size));
    const Loaded<std::vector<MifareKey>> loaded = ParseMifareKeyFile(content, name);
    if (!loaded.value) {
        CheckRefusal(loaded.error, name, content);
        FUZZ_CHECK(NamedLine(loaded.error, name) >= 1);
        return 0;
    }
    const std::vector<MifareKey>& keys = *loaded.value;
    // Each key takes twelve digits of a line of its own.
    FUZZ_CHECK(keys.size() <= std::size_t(LinesIn(content)));
    QByteArray written;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        FUZZ_CHECK(std::count(keys.begin(), keys.end(), keys[i]) == 1);
        const QByteArray hex =
            QByteArray(reinterpret_cast<const char*>(keys[i].data()), qsizetype(keys[i].size()))
                .toHex()
                .toUpper();
        FUZZ_CHECK(content.contains(hex) || content.toUpper().contains(hex));
        written += hex + '\n';
    }
    const Loaded<std::vector<MifareKey>> again = ParseMifareKeyFile(written, name);
    FUZZ_CHECK_AT(again.value, qPrintable(again.error));
    FUZZ_CHECK(*again.value == keys);
    return 0;
}
