#pragma once

class QWidget;

namespace qrd {

struct RfPageControls;

// The tabs "ISO/IEC 14443 TYPE A" and "ISO/IEC 14443 TYPE B": the card's numbers from the
// activation and a command APDU typed as hexadecimal text.
QWidget* NewTypeATab(RfPageControls& controls);
QWidget* NewTypeBTab(RfPageControls& controls);

}  // namespace qrd
