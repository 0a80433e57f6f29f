#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <memory>
#include <string>

#include "bytes.h"
#include "contextfixture.h"
#include "reader.h"
#include "typing.h"

namespace qrd::test {

// A card family that answers every command routed to it with one set answer: the reader's
// replies that the simulated cards never give (a state or protocol byte the reader does not
// define, a reply cut short), in the shapes the reader frames them.
class SetAnswer final : public qrdsim::CardFamily {
  public:
    explicit SetAnswer(qrdsim::Answer answer) : answer_(std::move(answer)) {}
    qrdsim::Answer handle(qrdsim::Reader&, const qrdsim::Command&) override { return answer_; }

  private:
    qrdsim::Answer answer_;
};

inline qrdsim::Answer Positive(const QByteArray& data) {
    return qrdsim::Answer::ok(qrdsim::Bytes(data.begin(), data.end()));
}
inline qrdsim::Answer Negative(const char (&code)[3], const QByteArray& data = {}) {
    qrdsim::Answer answer = qrdsim::Answer::fail(code);
    answer.data.assign(data.begin(), data.end());
    return answer;
}

// One of the chip windows open on the simulated reader.
template <typename Window>
class ChipWindowTest : public ContextTest {
  protected:
    ChipWindowTest() : window(context) {}

    template <typename T = QWidget>
    T* in(const QString& objectName) {
        T* widget = window.template findChild<T*>(objectName);
        EXPECT_NE(widget, nullptr) << objectName.toStdString();
        return widget;
    }
    void press(const QString& objectName) {
        if (auto* button = in<QAbstractButton>(objectName))
            QTest::mouseClick(button, Qt::LeftButton);
    }
    void type(const QString& listName, const QString& text) {
        TypeInto(in<QComboBox>(listName), text);
    }
    QString box(const QString& name) {
        auto* edit = in<QLineEdit>(name);
        return edit ? edit->text() : QString();
    }

    // The reader answers one sub-command of a family with `answer` from now on.
    void answer(std::uint8_t cm, std::uint8_t pm, qrdsim::Answer answer) {
        engine.reader().registerFamily(cm, std::make_shared<SetAnswer>(std::move(answer)), pm);
    }

    // What the host wrote from here on: frames and the ACKs of their replies.
    void markSent() { mark_ = port.written().size(); }
    QByteArray sent() const { return port.written().mid(mark_); }
    // One command frame for the TEXT, answered by the reader and acknowledged.
    static QByteArray Exchanged(std::uint8_t cm, std::uint8_t pm, const QByteArray& data = {}) {
        return EncodeCommandFrame(0, cm, pm, data) + kHostAck;
    }

    void clearPrompts() { prompter.prompts.clear(); }

    Window window;

  private:
    qsizetype mark_ = 0;
};

}  // namespace qrd::test
