#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <variant>
#include <vector>

namespace qrd::rack {

// A longer line is no progress line: it is dropped up to its end and said to be unreadable,
// so a child writing megabytes without a line end costs the rack this much and no more.
inline constexpr qsizetype kMaxLineBytes = 64 * 1024;
// Texts a child sends (actions, differences, serials) are kept this long at most.
inline constexpr qsizetype kMaxTextChars = 2000;

struct RunStarted {
    QString sequence;
    QString port;
    QString serial;
    int steps = 0;
    QDateTime time;
};

struct StepDone {
    int step = 0;
    int steps = 0;
    int run = 1;
    int line = 0;
    QString action;
    bool passed = false;
    std::int64_t ms = 0;
    QString difference;
};

struct CycleDone {
    int cycles = 0;
    int target = 0;
    std::int64_t ms = 0;
};

struct RunEnded {
    bool passed = false;
    QString serial;
    int passedSteps = 0;
    int failedSteps = 0;
    int notRun = 0;
    bool stopped = false;
    std::int64_t ms = 0;
    QString junit;
    QString csv;
};

// A line that is no progress line of this version, and why, in the rack's words.
struct Unreadable {
    QString why;
    // The child speaks another version of the protocol: nothing it says can be trusted.
    bool otherVersion = false;
};

using ProgressEvent = std::variant<RunStarted, StepDone, CycleDone, RunEnded, Unreadable>;

// One line, without its line end.
ProgressEvent ParseProgressLine(QByteArrayView line);

// Cuts what a child writes into lines as the bytes come, however they are cut, bounding what
// it keeps of an unfinished line.
class ProgressReader {
  public:
    std::vector<ProgressEvent> feed(QByteArrayView bytes);
    // At the end of the stream: a last line without its end is reported as cut.
    std::vector<ProgressEvent> finish();

  private:
    QByteArray partial_;
    bool overlong_ = false;
};

}  // namespace qrd::rack
