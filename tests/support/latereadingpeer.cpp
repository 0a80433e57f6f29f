/*
 * Switches a simulator process to late reading and asks its console what reached it. A failed
 * start or a refused command is kept as text in error_, which ready() tests.
 */
#include "latereadingpeer.h"

#include <QRegularExpression>

namespace qrd::test {

LateReadingPeer::LateReadingPeer(int lateMs) {
    if (!sim_.started()) {
        error_ = sim_.error();
        return;
    }
    const QString expected = QStringLiteral("ok lateread %1").arg(lateMs);
    const QString answer = sim_.command(QStringLiteral("lateread %1").arg(lateMs)).trimmed();
    if (answer != expected) error_ = QStringLiteral("qrdsim refused to read late: ") + answer;
}

LateReadingPeer::Handshakes LateReadingPeer::handshakes() {
    static const QRegularExpression pattern(QStringLiteral("host ACK (\\d+)  EOT (\\d+)"));
    const QRegularExpressionMatch m = pattern.match(sim_.command(QStringLiteral("handshakes")));
    // The defaults of -1 keep an unreadable answer distinct from a count of 0.
    if (!m.hasMatch()) return {};
    return {m.captured(1).toInt(), m.captured(2).toInt()};
}

}  // namespace qrd::test
