#pragma once

#include <QCoreApplication>

namespace qrd {

// Gives QSettings() a place for the program's settings. Without an organisation name Qt finds
// no key for them in the Windows registry and every setting is silently lost there; elsewhere
// it files them under "Unknown Organization", where existing installations keep theirs, so
// that stays as it is.
inline void NameTheSettingsPlace() {
#ifdef Q_OS_WIN
    QCoreApplication::setOrganizationName(QStringLiteral("qrdtool"));
#endif
}

}  // namespace qrd
