// A sequence file as "打开" and `--run` read it: parsed, then checked against the controls of the
// real window and of the windows its presses open, as a run does before it sends anything. A
// sequence read prints to a file that reads as the same sequence, and that file prints again
// unchanged; a refusal names a line of the file.
#include <QApplication>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fakeport.h"
#include "filecheck.h"
#include "manualclock.h"
#include "readermain.h"
#include "recordingprompter.h"
#include "replayer.h"
#include "sequencefile.h"
#include "sequenceprompter.h"
#include "toolwindow.h"

using namespace qrd;
using namespace qrd::seq;
using namespace qrd::test;

namespace {

// The window a run drives, built once: checking changes nothing in it.
class World {
  public:
    World() : app_(argc_, argv_), port_(clock_), tap_(prompter_) {
        window_ = std::make_unique<ReaderMain>(port_, clock_, tap_);
        AttachEveryFeature(*window_);
        replayer_ = std::make_unique<Replayer>(
            *window_, window_->session().trace(), tap_, clock_,
            [this](const WindowVisit& visit) { VisitFeatureWindows(*window_, visit); });
    }

    std::optional<ParseError> check(const Sequence& sequence) {
        prompter_.reset();
        port_.writes.clear();
        const std::optional<ParseError> error = replayer_->check(sequence);
        FUZZ_CHECK(port_.writes.empty());
        FUZZ_CHECK(prompter_.prompts.empty());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return error;
    }

  private:
    int argc_ = 1;
    char arg0_[16] = "fuzz_sequence";
    char* argv_[2] = {arg0_, nullptr};
    QApplication app_;
    ManualClock clock_;
    FakePort port_;
    RecordingPrompter prompter_;
    SequencePrompter tap_;
    std::unique_ptr<ReaderMain> window_;
    std::unique_ptr<Replayer> replayer_;
};

World& TheWorld() {
    static World* world = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        return new World;
    }();
    return *world;
}

void CheckLine(const ParseError& error, const QByteArray& content, bool wholeFileAllowed) {
    const QString where = error.describe(QStringLiteral("file"));
    FUZZ_CHECK_AT(error.line >= (wholeFileAllowed ? 0 : 1), qPrintable(where));
    FUZZ_CHECK_AT(error.line <= LinesIn(content), qPrintable(where));
    FUZZ_CHECK_AT(!error.message.isEmpty(), qPrintable(where));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TheWorld();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray content(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto loaded = ParseSequenceFile(content);
    if (const auto* error = std::get_if<ParseError>(&loaded)) {
        CheckLine(*error, content, true);
        return 0;
    }
    const Sequence& sequence = std::get<Sequence>(loaded);
    for (const Step* step : Flatten(sequence))
        FUZZ_CHECK(step->line >= 1 && step->line <= LinesIn(content));

    const QString printed = PrintSequence(sequence);
    const QByteArray printedBytes = printed.toUtf8();
    const auto reread = ParseSequenceFile(printedBytes);
    if (const auto* error = std::get_if<ParseError>(&reread))
        FUZZ_CHECK_AT(false,
                      qPrintable(error->describe(QStringLiteral("printed")) + u'\n' + printed));
    const Sequence& again = std::get<Sequence>(reread);
    FUZZ_CHECK_AT(again == WithPrintedLines(sequence), qPrintable(printed));
    FUZZ_CHECK_AT(PrintSequence(again) == printed, qPrintable(printed));

    if (const std::optional<ParseError> error = TheWorld().check(sequence))
        CheckLine(*error, content, false);
    return 0;
}
