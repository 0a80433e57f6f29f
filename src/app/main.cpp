#include <QApplication>

#include "clock.h"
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
    qrd::AttachReaderControls(window);

    window.show();
    return app.exec();
}
