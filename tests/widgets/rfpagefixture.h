#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <memory>

#include "bytegrid.h"
#include "bytes.h"
#include "commands.h"
#include "contactlesspage.h"
#include "fakeport.h"
#include "frame.h"
#include "mainwindowfixture.h"
#include "typing.h"

namespace qrd::test {

// The frame a command TEXT travels in to the reader at address 0.
inline QByteArray RfFrame(std::uint8_t pm, const char* dataHex) {
    return EncodeCommandFrame(0, cmd::kRfCard, pm, Hex(dataHex));
}

// The frame of a card sub-command (CM 0x60, PM '3').
inline QByteArray CardFrame(const char* dataHex) {
    return RfFrame(cmd::rf::kCardCommand, dataHex);
}

// What a page needs in both fixtures: controls by name, lists and grids by content.
template <typename Base>
class RfPageHelpers : public Base {
  protected:
    QComboBox* list(const char* name) { return this->template find<QComboBox>(name); }
    void choose(const char* name, int index) { list(name)->setCurrentIndex(index); }
    ByteGrid* grid(const char* name) { return this->template find<ByteGrid>(name); }
    QString cells(const char* name) {
        ByteGrid* g = grid(name);
        QStringList texts;
        for (int i = 0; i < g->size(); ++i) texts << g->text(i);
        return texts.join(QLatin1Char(' '));
    }
    void fill(const char* name, const char* spaced) {
        const QStringList texts = QString::fromLatin1(spaced).split(QLatin1Char(' '));
        ByteGrid* g = grid(name);
        for (int i = 0; i < g->size(); ++i) g->setText(i, texts.value(i));
    }
    QString shown(const char* name) {
        if (auto* label = this->window->template findChild<QLabel*>(QString::fromLatin1(name)))
            return label->text();
        return this->template find<QLineEdit>(name)->text();
    }
    int tab(const char* tabs) { return this->template find<QTabWidget>(tabs)->currentIndex(); }
};

// The page on the in-process simulated reader, with the card lying at the RF station.
class RfPageTest : public RfPageHelpers<MainWindowTest> {
  protected:
    RfPageTest() { sim("card rf"); }

    // A card of the given kind ("s50", "ultralight", ...) put in the field and activated.
    void insertRfCard(const char* kind) {
        sim(std::string("rfcard ") + kind);
        click("RFCardUPBtn");
        prompter.prompts.clear();
    }
};

// The main window with the page attached, on a reader that answers every command with one
// scripted TEXT: for replies no card model gives (short, over-long, odd codes).
class ScriptedRfBase : public ::testing::Test {
  protected:
    ScriptedRfBase() : port(clock) {
        window = std::make_unique<ReaderMain>(port, clock, prompter);
        AttachContactlessCards(*window);
        window->session().link().setPortOpen(true);
        AnswerFrames(port, [this](const QByteArray&) { return std::optional<QByteArray>(answer); });
        window->show();
        // Every tab, as after a technician has opened each once.
        window->buildAllPages();
    }

    template <typename T = QWidget>
    T* find(const char* objectName) const {
        T* w = window->findChild<T*>(QString::fromLatin1(objectName));
        EXPECT_NE(w, nullptr) << objectName;
        return w;
    }

    // Clicks `button` with the reply TEXT given as hex; returns the frame sent, if any.
    QByteArray clickWith(const char* button, const char* replyHex) {
        answer = Hex(replyHex);
        port.writes.clear();
        prompter.prompts.clear();
        QTest::mouseClick(find<QAbstractButton>(button), Qt::LeftButton);
        return port.writes.empty() ? QByteArray() : port.writes.front();
    }

    QString log() const { return window->logView().text(); }

    ManualClock clock;
    FakePort port;
    RecordingPrompter prompter;
    std::unique_ptr<ReaderMain> window;
    QByteArray answer;
};

class RfScriptedTest : public RfPageHelpers<ScriptedRfBase> {};

}  // namespace qrd::test
