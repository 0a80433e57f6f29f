#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <memory>

#include "bytes.h"
#include "contactlesspage.h"
#include "contactpage.h"
#include "contextfixture.h"
#include "continuoustest.h"
#include "engine.h"
#include "logview.h"
#include "manualclock.h"
#include "readercontrols.h"
#include "readermain.h"
#include "recordingprompter.h"
#include "simulatedport.h"

namespace qrd::test {

// The main window with every feature attached, its port open on an in-process simulated
// reader and time on a manual clock.
class MainWindowTest : public ::testing::Test {
  protected:
    enum class Pages { AllBuilt, BuiltWhenShown };

    explicit MainWindowTest(Pages pages = Pages::AllBuilt) : port(engine, clock) {
        port.open(QStringLiteral("sim"), 9600);
        window = std::make_unique<ReaderMain>(port, clock, prompter);
        AttachReaderControls(*window);
        AttachContactlessCards(*window);
        AttachContactCards(*window);
        AttachContinuousTest(*window);
        window->session().link().setPortOpen(true);
        window->show();
        // As after the technician has opened every page once; building a page when it is
        // first shown has tests of its own.
        if (pages == Pages::AllBuilt) window->buildAllPages();
    }

    template <typename T = QWidget>
    T* find(const char* objectName) const {
        T* w = window->findChild<T*>(QString::fromLatin1(objectName));
        EXPECT_NE(w, nullptr) << objectName;
        return w;
    }

    // A click as the user makes it; a button hidden in its own right (not merely on another
    // page) or disabled takes none.
    void click(const char* objectName) {
        auto* button = find<QAbstractButton>(objectName);
        if (button && !button->isHidden() && button->isEnabled())
            QTest::mouseClick(button, Qt::LeftButton);
    }

    QString log() const { return window->logView().text(); }

    // What a click sent, without the host's closing ACK; empty when nothing was sent. The
    // prompts of earlier clicks are forgotten first.
    QByteArray sentBy(const char* button) {
        const qsizetype before = port.written().size();
        prompter.prompts.clear();
        click(button);
        QByteArray sent = port.written().mid(before);
        if (sent.endsWith(kHostAck)) sent.chop(kHostAck.size());
        return sent;
    }

    // A click that opens a file dialog, which the user answers with `path`.
    void clickWithFile(const char* button, const QString& path) {
        prompter.fileNames.push_back(path);
        prompter.prompts.clear();
        click(button);
    }

    void sim(const std::string& line) { SimConsole(engine, line); }

    ManualClock clock;
    qrdsim::Engine engine;
    SimulatedPort port;
    RecordingPrompter prompter;
    std::unique_ptr<ReaderMain> window;
};

}  // namespace qrd::test
