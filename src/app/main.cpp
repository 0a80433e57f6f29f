#include <QApplication>

#include "clock.h"
#include "contactlesspage.h"
#include "contactpage.h"
#include "continuoustest.h"
#include "qtprompter.h"
#include "qtserialport.h"
#include "readercontrols.h"
#include "readermain.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qrdtool"));

    qrd::SteadyClock clock;
    qrd::QtSerialPort port(clock);
    qrd::QtPrompter prompter;
    qrd::ReaderMain window(port, clock, prompter);
    prompter.setOwner(&window);
    // The frame "自动测ID/RF卡操作" lists "测RF卡型" before "测IC卡型".
    qrd::AttachReaderControls(window);
    qrd::AttachContactlessCards(window);
    qrd::AttachContactCards(window);
    qrd::AttachContinuousTest(window);

    window.show();
    return app.exec();
}
