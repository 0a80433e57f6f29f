#pragma once

#include <QByteArray>
#include <cstdint>
#include <vector>

#include "sequencefile.h"
#include "sequenceprompter.h"

namespace qrd {
class ExchangeTrace;
}

namespace qrd::seq {

// One exchange of a press, as the trace recorded it.
struct FrameSeen {
    QByteArray text;  // 'C', CM, PM, data
    FrameVerdict verdict = FrameVerdict::Positive;
    QByteArray code;
};

// Trace sequence numbers [first, end).
struct SeqRange {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
};

// The commands' exchanges recorded from sequence number `from` on, but for those in `skip`
// (the presses made in a window the press opened, which are steps of their own).
std::vector<FrameSeen> FramesSince(const ExchangeTrace& trace, std::uint64_t from,
                                   const std::vector<SeqRange>& skip = {});

// What a recording writes down for what was seen: exactly that, no wildcard.
BoxExpectation Expecting(const Box& box);
FrameExpectation Expecting(const FrameSeen& frame);

bool Matches(const BoxExpectation& expected, const Box& box);
bool Matches(const FrameExpectation& expected, const FrameSeen& frame);

// One line each, as the file writes them (without `expect`).
QString Describe(const BoxExpectation& box);
QString Describe(const FrameExpectation& frame);

}  // namespace qrd::seq
