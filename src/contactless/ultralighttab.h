#pragma once

class QWidget;

namespace qrd {

struct RfPageControls;

// The tab "Ultralight": serial number, one page of four bytes read and written.
QWidget* NewUltralightTab(RfPageControls& controls);

}  // namespace qrd
