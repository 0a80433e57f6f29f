// A settings file as "参数恢复" opens it. Settings read write back to a file that reads as the
// same settings, and that file is written again unchanged; a value the reader would not take
// stays skipped.
#include <cstddef>
#include <cstdint>

#include "filecheck.h"
#include "settingsbackup.h"

using namespace qrd;

namespace {

bool Same(const ReaderSettings& a, const ReaderSettings& b) {
    return a.eeprom == b.eeprom && a.config == b.config && a.serial == b.serial &&
           a.usage == b.usage && a.capture == b.capture && a.skipped == b.skipped;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString name = QStringLiteral("settings.txt");
    const QByteArray content(reinterpret_cast<const char*>(data), qsizetype(size));
    const Loaded<ReaderSettings> loaded = ParseSettings(content, name);
    if (!loaded.value) {
        CheckRefusal(loaded.error, name, content);
        return 0;
    }
    const ReaderSettings& settings = *loaded.value;
    // Only what a file may skip is unwritable: the rest went through the windows' checks.
    FUZZ_CHECK(UnwritableSettings(settings).size() == qsizetype(settings.skipped.size()));
    const QByteArray written = FormatSettings(settings);
    const Loaded<ReaderSettings> again = ParseSettings(written, name);
    FUZZ_CHECK_AT(again.value, qPrintable(again.error));
    FUZZ_CHECK(Same(settings, *again.value));
    FUZZ_CHECK(FormatSettings(*again.value) == written);
    FUZZ_CHECK(SettingsDifferences(settings, *again.value, true).isEmpty());
    return 0;
}
