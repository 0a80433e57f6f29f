#pragma once

namespace qrd {

class ReaderMain;

// Fills the page "RF卡" and adds "测RF卡型" to the frame "自动测ID/RF卡操作".
void AttachContactlessCards(ReaderMain& window);

}  // namespace qrd
