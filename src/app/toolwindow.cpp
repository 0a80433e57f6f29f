#include "toolwindow.h"

#include "contactlesspage.h"
#include "contactpage.h"
#include "continuoustest.h"
#include "readercontrols.h"
#include "sequencewindow.h"

namespace qrd {

void AttachEveryFeature(ReaderMain& window) {
    // The frame "自动测ID/RF卡操作" lists "测RF卡型" before "测IC卡型".
    AttachReaderControls(window);
    AttachContactlessCards(window);
    AttachContactCards(window);
    AttachContinuousTest(window);
}

ToolWindow::ToolWindow() : port_(clock_), window_(port_, clock_, sequencePrompter_) {
    prompter_.setOwner(&window_);
    AttachEveryFeature(window_);
    seq::AttachSequenceWindow(window_, sequencePrompter_);
}

}  // namespace qrd
