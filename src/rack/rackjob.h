#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "rackreader.h"

namespace qrd::rack {

// The continuous test with its options and count, as the steps a sequence file gives it: the
// window's options chosen, the count typed, "开始", the summary waited for, the stop reason
// checked, "关闭". A run that stops on a failure fails the check.
QString ContinuousSequence(int count, bool gateNotHeld, bool viaIc);

// The rack's ports as the settings keep them: one "port|speed|address" a line.
QStringList PortsToSettings(const std::vector<RackPort>& ports);
// Entries that do not read are left out.
std::vector<RackPort> PortsFromSettings(const QStringList& lines);

// Why the ports cannot make a rack: none, or one device listed twice (two children would
// fight over one reader), or a speed or address the port dialog does not offer.
std::optional<QString> CheckRackPorts(const std::vector<RackPort>& ports);

}  // namespace qrd::rack
