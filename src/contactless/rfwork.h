#pragma once

#include <QByteArray>
#include <cstdint>

#include "frame.h"

namespace qrd {

struct CommandContext;
class Prompter;

// A card command's outcome as whole-card work needs it: the reply, or none (port not set,
// time-out, broken line), which ends the work; the link has said why.
struct RfAnswer {
    enum Kind { None, Positive, Negative } kind = None;
    Reply reply;
};

// The card commands of one piece of whole-card work: the first guards the port and clears the
// log, the rest add to the same log. Negative replies come back instead of being shown.
class RfWork {
  public:
    explicit RfWork(const CommandContext& context) : context_(context) {}
    RfAnswer send(std::uint8_t ins, const QByteArray& rest);
    // Selects the Type A card in the field again: a Mifare Classic halts after a key it
    // refuses and hears nothing more until then.
    RfAnswer activateTypeA();
    // Ends the work on an answer that is not positive: the reader's own message for a negative
    // reply (a card taken away, say); the link has spoken for a failed exchange.
    void stop(const RfAnswer& answer) const;

  private:
    RfAnswer exchange(const CommandText& text);

    const CommandContext& context_;
    bool first_ = true;
};

}  // namespace qrd
