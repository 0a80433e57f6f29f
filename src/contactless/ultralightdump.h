#pragma once

class QGroupBox;
class QLabel;

namespace qrd {

struct CommandContext;

// The frame "整卡操作" of the tab "Ultralight": all sixteen pages read into a 64-byte image and
// saved, and written back from one (pages 4 and up; the lock and OTP pages only when ticked and
// confirmed).
// `serial` shows the serial number the activation read, for the reader's history.
QGroupBox* NewUltralightWholeCardFrame(const CommandContext& context,
                                       const QLabel* serial = nullptr);

}  // namespace qrd
