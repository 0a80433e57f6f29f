#pragma once

#include <QString>

namespace qrd {
class Prompter;
}

namespace qrd::history {
class HistoryWindow;
}

namespace qrd::fleet {

// "服务报告" and "打印服务报告" on the reader's page of "卡机历史": the save-file or the print
// dialog first (through the Prompter), then the store read on a thread of its own with a
// connection of its own, then the PDF written or the pages printed on the window's thread,
// where the plots are drawn. A window closed meanwhile drops the answer.
void AttachServiceReport(history::HistoryWindow& window, const QString& target, Prompter& prompter);

}  // namespace qrd::fleet
