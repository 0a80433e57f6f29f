#pragma once

#include <QString>

#include "simprocess.h"

namespace qrd::test {

// A reader slow to read its line: qrdsim on a pseudo-terminal that, after each reply it sends,
// leaves what the host writes unread for `lateMs`. Whatever the host throws away of its own
// output in that time (a flush of the line at the start of the next exchange) never reaches
// it; handshakes() counts what did.
class LateReadingPeer {
  public:
    explicit LateReadingPeer(int lateMs = 100);

    // Started and slow: false says why in error().
    bool ready() const { return error_.isEmpty(); }
    QString error() const { return error_; }
    const QString& device() const { return sim_.device(); }
    SimProcess& sim() { return sim_; }

    struct Handshakes {
        int acks = -1;  // the host's ACK bytes the reader took; -1 when it could not tell
        int eots = -1;
    };
    // Counts what the host sent, including what still waits unread on the line.
    Handshakes handshakes();

  private:
    SimProcess sim_;
    QString error_;
};

}  // namespace qrd::test
