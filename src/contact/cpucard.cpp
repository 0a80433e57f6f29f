/*
 * Configures the CPU card window by handing a constant table to its base ChipCardDialog, and adds
 * only the title and the state box.
 */
#include "cpucard.h"

#include "commandcontext.h"
#include "commandrunner.h"
#include "commands.h"
#include "prompter.h"

namespace qrd {

namespace {

// Each entry is a whole APDU in hex. Where data follows, the fifth byte is its length, as 02
// before 3F00.
constexpr const char* kApduList[] = {
    "0084000008",
    "00A40000023F00",
    "00C0000018",
    "00A404000E315041592E5359532E4444463031",
};

constexpr ChipWindowNames kNames{
    .cm = cmd::kCpuCard,
    .profileOption = "CPUVCCOPTION",
    .coldReset = "CPUColdResetBtn",
    .warmReset = "CPUWarmResetBtn",
    .send = "SendCmdBtn",
    .powerDown = "DownBtn",
    .powerDownCaption = "卡下电",
    .apduList = kApduList,
};

}  // namespace

CPUCARD::CPUCARD(const CommandContext& context) : ChipCardDialog(context, kNames) {
    setObjectName(QStringLiteral("CPUCARD"));
    setWindowTitle(QStringLiteral("CPU 卡操作"));
}

// Shows no box when ChipStateLine finds no text for the reply.
void CPUCARD::showState(const Reply& reply) {
    if (const std::optional<QString> line = ChipStateLine(reply))
        context_.prompter.information(QStringLiteral("CPU卡查状态"), *line);
}

void OpenCpuCardWindow(const CommandContext& context) {
    context.runner.openAfterGuard([&context] {
        CPUCARD window(context);
        context.prompter.execDialog(window);
    });
}

}  // namespace qrd
