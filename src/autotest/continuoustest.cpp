#include "continuoustest.h"

#include <QVBoxLayout>

#include "commandbuttons.h"
#include "popoptionform.h"
#include "readermain.h"

namespace qrd {

void AttachContinuousTest(ReaderMain& window) {
    const CommandContext& context = window.context();
    ReaderSession& session = window.session();
    // The test drives the link's port itself, with its own waits, addressing the reader chosen
    // in the main window and ending lines in the main log.
    const TestLine line{
        .port = session.port(),
        .clock = session.clock(),
        .mainLog = session.log(),
        .address = [&session] { return session.address(); },
        .keepLog = [&session] { return session.keepLog(); },
        .trace = &session.trace(),
        .history = &session.history(),
    };
    AddButton(window.frameLayout(ReaderMain::Frame::TestWindow), "OpenTestFormBtn",
              QStringLiteral("连续测试"), context,
              [&context, line] { OpenContinuousTest(context, line); });
}

}  // namespace qrd
