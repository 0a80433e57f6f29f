#pragma once

namespace qrd {

class ReaderMain;

// Fills the page "IC 卡" and adds "测IC卡型" to the frame "自动测ID/RF卡操作".
void AttachContactCards(ReaderMain& window);

}  // namespace qrd
