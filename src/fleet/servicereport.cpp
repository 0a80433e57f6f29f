/*
 * Turns one reader's stored events into a report of plain values and a verdict. The events are
 * sorted by time, then walked for the counters, the parameter bytes and the runs; rows that do not
 * parse are counted in unreadable. Parameter bytes are replayed from the whole history, because
 * their value at the start of the range may come from an earlier event, while runs are taken from
 * the range alone. The verdict is decided last, from the sorted runs and the error total.
 */
#include "servicereport.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <array>
#include <cmath>

#include "replytexts.h"

namespace qrd::fleet {

namespace {

// The stop reasons a continuous run stores: the reader's failures, and the one that is the
// run's end.
const QString kTargetReached = QStringLiteral("target-reached");
// A stop reason outside this list, other than the target reached, makes the run Short and not
// Failed, so adding or removing an entry changes verdicts.
constexpr std::array<const char*, 3> kReaderFailures{"communication", "negative-reply",
                                                     "unrecognised-reply"};
const QString kSequencePassed = QStringLiteral("通过");
const QString kSequenceFailed = QStringLiteral("失败");

// Valid JSON that is not an object, such as an array, is refused like a parse error, so callers
// have one case to count as unreadable.
std::optional<QJsonObject> DetailObject(const HistoryEvent& e) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(e.detail.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

RunOutcome EnduranceOutcome(const QString& stopReason) {
    if (stopReason == kTargetReached) return RunOutcome::Passed;
    for (const char* failure : kReaderFailures)
        if (stopReason == QLatin1StringView(failure)) return RunOutcome::Failed;
    return RunOutcome::Short;
}

// The stored text is compared exactly. Anything else, an empty verdict included, becomes Short,
// which leads to a recheck and not to a pass.
RunOutcome SequenceOutcome(const QString& verdict) {
    if (verdict == kSequencePassed) return RunOutcome::Passed;
    if (verdict == kSequenceFailed) return RunOutcome::Failed;
    return RunOutcome::Short;
}

// "30 31 FF" as the recorder keeps bytes; nullopt for anything else.
std::optional<QByteArray> HexBytes(const QString& text) {
    QByteArray bytes;
    for (const QString& part : text.split(u' ', Qt::SkipEmptyParts)) {
        // One bad part rejects the whole text: "30 3" and "3031" both give nullopt, while an empty
        // text gives an empty array.
        if (part.size() != 2) return std::nullopt;
        bool ok = false;
        const uint value = part.toUInt(&ok, 16);
        if (!ok) return std::nullopt;
        bytes += char(value);
    }
    return bytes;
}

// What the history knows of the parameter bytes, event by event.
class ParameterReplay {
  public:
    explicit ParameterReplay(std::optional<std::int64_t> sinceMs) : since_(sinceMs) {}

    // A read (`before` none) or a write of `bytes` from `start`; false when it does not fit.
    bool apply(const HistoryEvent& e, int start, const QByteArray& bytes,
               const std::optional<QByteArray>& before, bool write) {
        // Checked before any byte is touched, so a row is applied whole or not at all. Three bytes
        // from 30 would end at 33, past the 32 followed, and are refused; so is the start of -1
        // that stands for a missing one.
        if (start < 0 || start + bytes.size() > kParameterBytes) return false;
        const bool inRange = !since_ || e.atMs >= *since_;
        for (int i = 0; i < int(bytes.size()); ++i) {
            const auto a = std::size_t(start + i);
            const auto value = std::uint8_t(bytes[i]);
            // What earlier events showed goes before the event's own "before", which only fills in
            // a byte not yet known.
            std::optional<std::uint8_t> old = known_[a];
            if (!old && before && i < before->size()) old = std::uint8_t((*before)[i]);
            if (inRange && !touched_[a]) {
                // Set once per byte, so later events in the range cannot move the starting value.
                // Events before the range skip this and only update known_.
                touched_[a] = true;
                // A read in the range with nothing known before it shows the value then.
                start_[a] = old ? old : (write ? std::nullopt : std::optional(value));
            }
            if (inRange && write) {
                // A write counts even when it stores the value already there.
                ++writes_[a];
                lastMs_[a] = e.atMs;
            }
            // A read that differs from the last known value dates a change made outside the
            // recorded writes. The comparison needs the old value, so it must come before known_
            // is updated.
            if (inRange && !write && known_[a] && *known_[a] != value) lastMs_[a] = e.atMs;
            known_[a] = value;
        }
        return true;
    }
    // The configuration's own record of a write: what was there before, when the EEPROM's
    // record of the same write did not know it. False when it does not fit.
    bool learnBefore(int start, const QByteArray& before) {
        if (start < 0 || start + before.size() > kParameterBytes) return false;
        for (int i = 0; i < int(before.size()); ++i) {
            const auto a = std::size_t(start + i);
            // Exactly one write is required because after a second one this "before" could belong
            // to either. The byte must also have been touched already, so the EEPROM's record has
            // to be applied ahead of this one.
            if (touched_[a] && !start_[a] && writes_[a] == 1) start_[a] = std::uint8_t(before[i]);
        }
        return true;
    }

    std::vector<ParameterChange> changes() const {
        std::vector<ParameterChange> out;
        for (int a = 0; a < kParameterBytes; ++a) {
            const auto i = std::size_t(a);
            if (!touched_[i]) continue;
            // A written byte is listed even if its value ended up the same. A byte that was only
            // read is listed if its first and last values differ: 05 then 07 is a change with no
            // writes, while 05, 07, 05 is none.
            const bool changed =
                writes_[i] > 0 || (start_[i] && known_[i] && *start_[i] != *known_[i]);
            if (!changed) continue;
            out.push_back(
                {a, a < kConfigurationBytes, start_[i], known_[i], writes_[i], lastMs_[i]});
        }
        return out;
    }

  private:
    std::optional<std::int64_t> since_;
    // The value after the latest event applied, whether or not that event lies in the range.
    std::array<std::optional<std::uint8_t>, kParameterBytes> known_{};
    // The value at the start of the range; empty while the history does not tell it.
    std::array<std::optional<std::uint8_t>, kParameterBytes> start_{};
    std::array<bool, kParameterBytes> touched_{};
    std::array<int, kParameterBytes> writes_{};
    std::array<std::int64_t, kParameterBytes> lastMs_{};
};

QString LineFaultMeaning(const QString& code) {
    if (code == QLatin1StringView("timeout")) return QStringLiteral("超时");
    if (code == QLatin1StringView("communication")) return QStringLiteral("通讯错误");
    return {};
}

// A reason without a translation is shown as stored, but through ReportText, as it is outside
// input and goes into a printed sentence.
QString StopWords(const QString& reason) {
    if (reason == QLatin1StringView("communication")) return QStringLiteral("通讯错误");
    if (reason == QLatin1StringView("negative-reply")) return QStringLiteral("否定应答");
    if (reason == QLatin1StringView("unrecognised-reply")) return QStringLiteral("无法识别的应答");
    if (reason == QLatin1StringView("by-user")) return QStringLiteral("用户停止");
    if (reason == QLatin1StringView("window-closed")) return QStringLiteral("窗口关闭");
    if (reason == QLatin1StringView("log-failed")) return QStringLiteral("日志无法写入");
    return ReportText(reason, 40);
}

// Judges the latest run of each sort by its outcome and adds weaker findings as reasons for a
// recheck. It takes back() as the latest run, so both lists must already be sorted by start, and
// errorTotal must be complete.
void Decide(ServiceReport& r) {
    const ReportEnduranceRun* endurance =
        r.enduranceRuns.empty() ? nullptr : &r.enduranceRuns.back();
    const ReportSequenceRun* sequence = r.sequenceRuns.empty() ? nullptr : &r.sequenceRuns.back();
    // Errors alone do not make a verdict: without a run the reader stays untested, and the errors
    // are given as a second reason.
    if (!endurance && !sequence) {
        r.verdict = ReportVerdict::NotTested;
        r.reasons << QStringLiteral("范围内没有耐久测试或测试序列");
        if (r.errorTotal > 0) r.reasons << QStringLiteral("范围内有 %1 次错误").arg(r.errorTotal);
        return;
    }
    QStringList failed;
    QStringList attention;
    if (endurance) {
        const QString stop = StopWords(endurance->run.stopReason);
        switch (endurance->outcome) {
            case RunOutcome::Failed:
                // The cycle is that of the last recorded error. Without one it is the cycle after
                // those counted, so 41 cycles give 42.
                failed << QStringLiteral("最近一次耐久测试因%1停止 (第 %2 次循环)")
                              .arg(stop)
                              .arg(endurance->run.errors.empty()
                                       ? endurance->run.cycles + 1
                                       : endurance->run.errors.back().cycle);
                break;
            case RunOutcome::Short:
                attention << QStringLiteral("最近一次耐久测试未完成: %1").arg(stop);
                break;
            case RunOutcome::Passed:
                break;
        }
    }
    if (sequence) {
        const QString name = sequence->file.isEmpty() ? QStringLiteral("(文件名未记录)")
                                                      : ReportText(sequence->file, 60);
        switch (sequence->outcome) {
            case RunOutcome::Failed:
                failed << QStringLiteral("最近一次测试序列 %1 失败 (%2 步失败)")
                              .arg(name)
                              .arg(sequence->failed);
                break;
            case RunOutcome::Short:
                attention << QStringLiteral("最近一次测试序列 %1 的结果未知: %2")
                                 .arg(name, ReportText(sequence->verdict, 40));
                break;
            case RunOutcome::Passed:
                break;
        }
    }
    // The last run is left out because it has been judged above. The size test comes first, so
    // end() - 1 is not formed for an empty list. An earlier run that merely stopped short is not
    // reported.
    const auto earlierFailed = [](const auto& runs) {
        return runs.size() > 1 && std::any_of(runs.begin(), runs.end() - 1, [](const auto& run) {
                   return run.outcome == RunOutcome::Failed;
               });
    };
    if (earlierFailed(r.enduranceRuns)) attention << QStringLiteral("范围内较早的耐久测试有失败");
    if (earlierFailed(r.sequenceRuns)) attention << QStringLiteral("范围内较早的测试序列有失败");
    if (r.errorTotal > 0) attention << QStringLiteral("范围内有 %1 次错误").arg(r.errorTotal);
    // One entry in failed outweighs any number in attention; a pass needs both lists empty.
    if (!failed.isEmpty()) {
        r.verdict = ReportVerdict::Failed;
    } else if (!attention.isEmpty()) {
        r.verdict = ReportVerdict::Attention;
    } else {
        r.verdict = ReportVerdict::Passed;
        if (endurance)
            r.reasons << QStringLiteral("最近一次耐久测试达到目标 (%1 次循环)")
                             .arg(endurance->run.cycles);
        if (sequence)
            r.reasons
                << QStringLiteral("最近一次测试序列 %1 通过").arg(ReportText(sequence->file, 60));
    }
    // Failures come first because verdictLine() shows just the front reason. A failed verdict
    // still lists the attention reasons after it.
    r.reasons = failed + attention + r.reasons;
}

}  // namespace

std::vector<HistoryKind> ReportStateKinds() {
    return {HistoryKind::CountersRead, HistoryKind::ConfigurationRead,
            HistoryKind::ConfigurationWritten, HistoryKind::EepromRead, HistoryKind::EepromWritten};
}

std::vector<HistoryKind> ReportRunKinds() {
    return {HistoryKind::ContinuousRun, HistoryKind::SequenceRun};
}

QString VerdictTitle(ReportVerdict verdict) {
    switch (verdict) {
        case ReportVerdict::Passed:
            return QStringLiteral("合格");
        case ReportVerdict::Attention:
            return QStringLiteral("需复查");
        case ReportVerdict::Failed:
            return QStringLiteral("不合格");
        case ReportVerdict::NotTested:
            break;
    }
    return QStringLiteral("未测试");
}

QString ServiceReport::verdictLine() const {
    QString line = QStringLiteral("结论: ") + VerdictTitle(verdict);
    if (!reasons.isEmpty()) line += QStringLiteral(" (") + reasons.front() + u')';
    return line;
}

QString ReportText(const QString& text, int limit) {
    QString out;
    int shown = 0;
    for (const char32_t c : text.toUcs4()) {
        // Tested when a further character exists, so with a limit of 40 a text of 40 characters
        // stays whole and one of 41 gets 40 and the ellipsis.
        if (shown == limit) {
            out += QChar(0x2026);
            break;
        }
        ++shown;
        // U+FFFD counts as printable in Qt, so it is excluded by name; toUcs4() puts it in place
        // of a broken surrogate.
        if (QChar::isPrint(c) && c != 0xFFFD) {
            out += QString::fromUcs4(&c, 1);
        } else if (c < 0x100) {
            out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
        } else {
            out += QStringLiteral("\\u{%1}").arg(uint(c), 4, 16, QLatin1Char('0'));
        }
    }
    return out;
}

QString ReportTime(std::int64_t ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

ServiceReport MakeServiceReport(const ServiceReportInput& input) {
    ServiceReport r;
    r.serial = input.serial;
    r.sinceMs = input.sinceMs;
    r.madeMs = input.madeMs;
    r.host = input.host;
    r.user = input.user;
    // The boundary belongs to the range: an event at exactly sinceMs counts. Without sinceMs every
    // event does.
    const auto inRange = [&input](std::int64_t atMs) {
        return !input.sinceMs || atMs >= *input.sinceMs;
    };

    r.workstations = input.workstations;
    std::stable_sort(
        r.workstations.begin(), r.workstations.end(),
        [](const ReportWorkstation& a, const ReportWorkstation& b) { return a.lastMs > b.lastMs; });

    // Oldest first whatever order the rows came in, so that "before" is before.
    std::vector<HistoryEvent> events = input.events;
    // Stable, so events of the same millisecond keep the order they came in; the replay depends on
    // that order for records of one write.
    std::stable_sort(events.begin(), events.end(),
                     [](const HistoryEvent& a, const HistoryEvent& b) { return a.atMs < b.atMs; });

    for (const history::CounterSeries& s : history::CountersOverTime(events).series) {
        if (s.values.empty()) continue;
        // Rounded, not truncated, because seconds held as a double can come out slightly under the
        // millisecond and would then miss a comparison with sinceMs.
        const auto ms = [&s](std::size_t i) { return std::llround(s.atSeconds[i] * 1000.0); };
        // With readings at 100, 200 and 300 ms and a range from 250, the start is the one at 200.
        // With a single reading, start and now are the same.
        std::size_t start = 0;
        // The last reading before the range, or else its first.
        for (std::size_t i = 0; i < s.atSeconds.size(); ++i)
            if (input.sinceMs && ms(i) < *input.sinceMs) start = i;
        const std::size_t now = s.values.size() - 1;
        r.counters.push_back({s.name, s.values[start], ms(start), s.values[now], ms(now)});
    }
    // Not limited to the range, as an earlier counters row could have supplied the starting value.
    for (const HistoryEvent& e : events)
        if (e.kind == HistoryKind::CountersRead && !DetailObject(e)) ++r.unreadable;

    // Each event is replayed whatever its time; the replay itself tells what lies in the range.
    ParameterReplay parameters(input.sinceMs);
    for (const HistoryEvent& e : events) {
        const bool read = e.kind == HistoryKind::EepromRead;
        const bool written = e.kind == HistoryKind::EepromWritten;
        const bool configRead = e.kind == HistoryKind::ConfigurationRead;
        const bool configWritten = e.kind == HistoryKind::ConfigurationWritten;
        if (!read && !written && !configRead && !configWritten) continue;
        const std::optional<QJsonObject> detail = DetailObject(e);
        if (!detail) {
            ++r.unreadable;
            continue;
        }
        // A missing or non-integer start becomes -1, which the replay refuses, so the row is
        // counted as unreadable and not applied at address 0.
        const int start = configRead ? 0 : detail->value(QStringLiteral("start")).toInt(-1);
        const auto bytes = HexBytes(detail
                                        ->value(written || configWritten ? QStringLiteral("after")
                                                                         : QStringLiteral("value"))
                                        .toString());
        std::optional<QByteArray> before;
        // A row without "before" is still usable, but one whose "before" cannot be read is left
        // out whole.
        if (detail->contains(QStringLiteral("before"))) {
            before = HexBytes(detail->value(QStringLiteral("before")).toString());
            if (!before) {
                ++r.unreadable;
                continue;
            }
        }
        if (!bytes) {
            ++r.unreadable;
            continue;
        }
        // This record gives only its "before". Applying it as a write too would count the same
        // write twice.
        if (configWritten) {
            if (before && inRange(e.atMs) && !parameters.learnBefore(start, *before))
                ++r.unreadable;
            continue;
        }
        // The configuration report is the EEPROM's first bytes as the reader applies them.
        const QByteArray kept = configRead ? bytes->left(kConfigurationBytes) : *bytes;
        if (!parameters.apply(e, start, kept, before, written)) ++r.unreadable;
    }
    r.changes = parameters.changes();

    for (const HistoryEvent& e : events) {
        if (!inRange(e.atMs)) continue;
        if (e.kind == HistoryKind::ContinuousRun) {
            if (!DetailObject(e)) ++r.unreadable;
            // Events are passed one at a time, so a row that yields no run simply adds nothing to
            // the list.
            std::vector<history::EnduranceRun> one = history::EnduranceRuns({e});
            for (history::EnduranceRun& run : one) {
                // Worked out ahead of the push, because the run is moved in the same initialiser
                // and its stopReason could no longer be relied on.
                const RunOutcome outcome = EnduranceOutcome(run.stopReason);
                r.enduranceRuns.push_back({std::move(run), outcome});
            }
        } else if (e.kind == HistoryKind::SequenceRun) {
            const std::optional<QJsonObject> detail = DetailObject(e);
            if (!detail) ++r.unreadable;
            // A run with an unreadable detail is still reported: its times fall back to the
            // event's, its counts to the unpacked steps, and its outcome comes from the event's
            // code.
            const QJsonObject d = detail.value_or(QJsonObject());
            const std::vector<RunStepResult> steps = UnpackStepResults(e.data);
            int failedSteps = 0;
            int notRun = 0;
            for (const RunStepResult& s : steps) {
                failedSteps += s.verdict == RunStepVerdict::Failed;
                notRun += s.verdict == RunStepVerdict::NotRun;
            }
            ReportSequenceRun run;
            run.startMs = d.value(QStringLiteral("start_ms")).toInteger(e.atMs);
            run.endMs = d.value(QStringLiteral("end_ms")).toInteger(e.atMs);
            run.file = d.value(QStringLiteral("file")).toString();
            run.verdict = e.code;
            // The count in the detail goes before the number of unpacked steps, here and for the
            // failed and not-run steps.
            run.steps = int(d.value(QStringLiteral("steps")).toInteger(qint64(steps.size())));
            run.failed = int(d.value(QStringLiteral("failed")).toInteger(failedSteps));
            run.notRun = int(d.value(QStringLiteral("not_run")).toInteger(notRun));
            run.stopped = d.value(QStringLiteral("stopped")).toBool();
            run.outcome = SequenceOutcome(e.code);
            r.sequenceRuns.push_back(std::move(run));
        }
    }
    // The events were ordered by their own time, which need not be the order in which the runs
    // began.
    std::stable_sort(r.enduranceRuns.begin(), r.enduranceRuns.end(),
                     [](const ReportEnduranceRun& a, const ReportEnduranceRun& b) {
                         return a.run.startMs < b.run.startMs;
                     });
    std::stable_sort(r.sequenceRuns.begin(), r.sequenceRuns.end(),
                     [](const ReportSequenceRun& a, const ReportSequenceRun& b) {
                         return a.startMs < b.startMs;
                     });

    for (const ReportErrorCount& c : input.errors) {
        if (c.count <= 0) continue;
        QString meaning;
        if (c.kind == HistoryKind::LineFault) {
            meaning = LineFaultMeaning(c.code);
        } else if (const std::optional<QString> text = NegativeReplyDescription(c.code)) {
            // A code without a description keeps an empty meaning, but its row and count stay in
            // the report.
            meaning = *text;
        }
        r.errors.push_back({c.kind, c.code, meaning, c.count});
        r.errorTotal += c.count;
    }
    std::stable_sort(
        r.errors.begin(), r.errors.end(),
        [](const ReportErrorRow& a, const ReportErrorRow& b) { return a.count > b.count; });

    Decide(r);
    return r;
}

}  // namespace qrd::fleet
