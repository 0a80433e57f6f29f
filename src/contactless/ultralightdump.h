#pragma once

class QGroupBox;

namespace qrd {

struct CommandContext;

// The frame "整卡操作" of the tab "Ultralight": all sixteen pages read into a 64-byte image and
// saved, and written back from one (pages 4 and up; the lock and OTP pages only when ticked and
// confirmed).
QGroupBox* NewUltralightWholeCardFrame(const CommandContext& context);

}  // namespace qrd
