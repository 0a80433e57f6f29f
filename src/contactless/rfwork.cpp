#include "rfwork.h"

#include "commandcontext.h"
#include "commandrunner.h"
#include "commands.h"
#include "replytexts.h"
#include "rfpage.h"

namespace qrd {

RfAnswer RfWork::send(std::uint8_t ins, const QByteArray& rest) {
    return exchange(RfCardCommand(ins, rest));
}

RfAnswer RfWork::activateTypeA() {
    return exchange({cmd::kRfCard, cmd::rf::kActivate, QByteArrayLiteral("A0")});
}

RfAnswer RfWork::exchange(const CommandText& text) {
    RfAnswer answer;
    const bool first = first_;
    first_ = false;
    context_.runner.run({
        .build = Fixed(text),
        .onPositive =
            [&](const Reply& r) {
                answer = {RfAnswer::Positive, r};
            },
        .onNegative =
            [&](const Reply& r) {
                answer = {RfAnswer::Negative, r};
            },
        .options = {.portGuard = first, .clearLog = first},
    });
    return answer;
}

void RfWork::stop(const RfAnswer& answer) const {
    if (answer.kind == RfAnswer::Negative)
        ShowNegativeReply(context_.prompter, answer.reply.errorHigh(), answer.reply.errorLow());
}

}  // namespace qrd
