#include "commandrunner.h"

#include <exception>

#include "commlog.h"
#include "hex.h"
#include "linktexts.h"
#include "prompter.h"
#include "readersession.h"
#include "replytexts.h"

namespace qrd {

void CommandRunner::run(const CommandText& text, const OnReply& onPositive) {
    if (begin()) send(text, onPositive);
}

void CommandRunner::runGuarded(const BuildText& build, const OnReply& onPositive) {
    if (begin()) sendGuarded(build, onPositive);
}

bool CommandRunner::portReady() {
    if (session_.link().portOpen()) return true;
    session_.prompter().warning(text::kWarningTitle, text::kPortNotOpen);
    return false;
}

bool CommandRunner::begin() {
    if (!portReady()) return false;
    clearLogUnlessKept();
    return true;
}

void CommandRunner::clearLogUnlessKept() {
    if (!session_.keepLog()) session_.log().clear();
}

void CommandRunner::send(const CommandText& text, const OnReply& onPositive,
                         const OnReply& onNegative) {
    exchange(text, onPositive, onNegative);
    finish();
}

void CommandRunner::sendGuarded(const BuildText& build, const OnReply& onPositive,
                                const OnReply& onNegative) {
    try {
        exchange(build(), onPositive, onNegative);
    } catch (const DataError&) {
        session_.prompter().warning(text::kWarningTitle, text::kDataError);
    } catch (const std::exception&) {
        session_.prompter().warning(text::kWarningTitle, text::kDataError);
    }
    finish();
}

void CommandRunner::finish() {
    session_.log().append(text::kCrLf);
}

void CommandRunner::exchange(const CommandText& text, const OnReply& onPositive,
                             const OnReply& onNegative) {
    const ExchangeResult result =
        session_.link().exchange(EncodeCommandFrame(session_.address(), text));
    if (!result.succeeded()) return;
    const Reply& reply = result.reply;
    if (reply.isPositive()) {
        if (onPositive) onPositive(reply);
    } else if (reply.isNegative()) {
        if (onNegative)
            onNegative(reply);
        else
            ShowNegativeReply(session_.prompter(), reply.errorHigh(), reply.errorLow());
    }
}

}  // namespace qrd
