#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <memory>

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
#include "sequenceprompter.h"
#include "simulatedport.h"

namespace qrd::test {

// The main window with every feature attached, as the program builds it, with the sequence
// prompter between the window and the test's prompter, its port open on an in-process
// simulated reader and time on a manual clock.
class SequenceWindowTest : public ::testing::Test {
  protected:
    SequenceWindowTest() : port(engine, clock) {
        port.open(QStringLiteral("sim"), 9600);
        window = std::make_unique<ReaderMain>(port, clock, tap);
        AttachReaderControls(*window);
        AttachContactlessCards(*window);
        AttachContactCards(*window);
        AttachContinuousTest(*window);
        window->session().link().setPortOpen(true);
        window->show();
    }

    template <typename T = QWidget>
    T* find(const char* objectName) const {
        T* w = window->findChild<T*>(QString::fromLatin1(objectName));
        EXPECT_NE(w, nullptr) << objectName;
        return w;
    }

    void click(const char* objectName) {
        QTest::mouseClick(find<QAbstractButton>(objectName), Qt::LeftButton);
    }

    // Chooses the entry `steps` below the current one with the keyboard, as a user does.
    void chooseDown(const char* objectName, int steps) {
        auto* combo = find<QComboBox>(objectName);
        for (int i = 0; i < steps; ++i) QTest::keyClick(combo, Qt::Key_Down);
    }

    void sim(const std::string& line) { SimConsole(engine, line); }

    ManualClock clock;
    qrdsim::Engine engine;
    SimulatedPort port;
    RecordingPrompter prompter;
    seq::SequencePrompter tap{prompter};
    std::unique_ptr<ReaderMain> window;
};

}  // namespace qrd::test
