#pragma once

namespace qrd {

class ReaderMain;

// Fills the page "扩展功能": the usage counters, the capture counter, the configuration report
// and the serial number. The option buttons of the counter choice are ReadReaderLifeOption0,
// ReadReaderLifeOption1 and ReadReaderLifeOption2; the frames are UsageCounterFrame,
// CaptureCounterFrame, ConfigFrame and ExtendedFrame.
void AttachReaderRecords(ReaderMain& window);

}  // namespace qrd
