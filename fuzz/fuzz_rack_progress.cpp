// What a rack's child writes on its standard output: another version of the program, a child
// gone wrong, or anything at all. Byte 0 sets how the bytes are cut as they arrive (1 to 256
// bytes a piece); the rest is the stream. Every piece is read, the end of the stream too;
// every refusal says why; no text handed on holds a control character or a lone surrogate;
// whatever is kept of an unfinished line stays within the bound.
#include <cstddef>
#include <cstdint>

#include "fuzzcheck.h"
#include "protocol.h"

using namespace qrd::rack;

namespace {

bool Clean(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate() || c.category() == QChar::Other_Control ||
            c.category() == QChar::Other_Format)
            return false;
    }
    return text.size() <= kMaxTextChars;
}

void Check(const ProgressEvent& event) {
    if (const auto* bad = std::get_if<Unreadable>(&event)) {
        FUZZ_CHECK(!bad->why.isEmpty());
    } else if (const auto* started = std::get_if<RunStarted>(&event)) {
        FUZZ_CHECK(Clean(started->serial) && Clean(started->sequence) && Clean(started->port));
        FUZZ_CHECK(started->steps >= 0);
    } else if (const auto* step = std::get_if<StepDone>(&event)) {
        FUZZ_CHECK(step->step >= 1 && step->step <= step->steps);
        FUZZ_CHECK(Clean(step->action) && Clean(step->difference));
        FUZZ_CHECK(step->ms >= 0);
    } else if (const auto* cycle = std::get_if<CycleDone>(&event)) {
        FUZZ_CHECK(cycle->cycles >= 0 && cycle->target >= 0 && cycle->ms >= 0);
    } else if (const auto* ended = std::get_if<RunEnded>(&event)) {
        FUZZ_CHECK(Clean(ended->serial) && Clean(ended->junit) && Clean(ended->csv));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const qsizetype piece = qsizetype(data[0]) + 1;
    const QByteArrayView stream(data + 1, qsizetype(size - 1));
    ProgressReader reader;
    std::size_t lines = 0;
    for (qsizetype at = 0; at < stream.size(); at += piece) {
        for (const ProgressEvent& event :
             reader.feed(stream.sliced(at, std::min(piece, stream.size() - at)))) {
            Check(event);
            ++lines;
        }
    }
    const auto last = reader.finish();
    FUZZ_CHECK(last.size() <= 1);
    for (const ProgressEvent& event : last) Check(event);
    // No more events than line ends, and the cut last line.
    FUZZ_CHECK(lines <= std::size_t(stream.count('\n')));
    return 0;
}
