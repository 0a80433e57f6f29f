/*
 * Records the port's opening and closing in the history and, if wanted, reads the serial number
 * right after opening.
 */
#include "readersession.h"

#include "commands.h"
#include "commlog.h"
#include "frame.h"

namespace qrd {

namespace {
// The longest serial number a reader keeps.
constexpr char kSerialReadLength = 18;
}  // namespace

void ReaderSession::portChanged(bool open) {
    if (!open) {
        history_.closed();
        return;
    }
    history_.opened(link_.portLabel());
    if (!readSerialOnOpen_ || !readSerialOnOpen_()) return;
    // The one data byte is the length asked for; the outcome is recorded whether or not the
    // exchange succeeded.
    const QByteArray frame = EncodeCommandFrame(address(), cmd::kSerialNumber, cmd::record::kRead,
                                                QByteArray(1, kSerialReadLength));
    const ExchangeResult result = link_.exchange(frame);
    history_.exchanged(frame, result);
    log().append(QStringLiteral("\r\n"));
}

}  // namespace qrd
