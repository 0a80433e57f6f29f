#pragma once

namespace qrd {

class ReaderMain;

// Adds "连续测试" to the frame "命令行/测试窗口": the port guard, then PopOptionForm.
void AttachContinuousTest(ReaderMain& window);

}  // namespace qrd
