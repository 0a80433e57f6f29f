#include "readercontrols.h"

#include <QPushButton>

#include "commands.h"
#include "prompter.h"
#include "readermain.h"
#include "records.h"
#include "resetoptionform.h"
#include "sensorstateform.h"
#include "statustexts.h"

namespace qrd {

namespace {

// The card moves and entry buttons differ only in what they send and say.
struct TransportButton {
    ReaderMain::Frame frame;
    const char* objectName;
    const char* caption;
    std::uint8_t cm;
    std::uint8_t pm;
    int data;  // -1: no data byte
    const char* successText;
    const char* title;
    bool maintenance;  // hidden unless in service mode
};

constexpr TransportButton kTransportButtons[] = {
    {ReaderMain::Frame::FrontEntry, "AllCardInBtn", "允许进卡", cmd::kEntry, cmd::entry::kAllow, -1,
     "允许进卡成功", "允许进卡", false},
    {ReaderMain::Frame::FrontEntry, "NoCardInBtn", "禁止进卡", cmd::kEntry, cmd::entry::kProhibit,
     -1, "禁止进卡成功", "禁止进卡", false},
    {ReaderMain::Frame::FrontEntry, "AllCardInToRFBtn", "进卡到RF位", cmd::kEntry,
     cmd::entry::kAllow, cmd::entry::kToRf, "允许进卡成功", "允许进卡", true},
    {ReaderMain::Frame::FrontEntry, "AllCardInToBINBtn", "进卡到回收盒", cmd::kEntry,
     cmd::entry::kAllow, cmd::entry::kToBin, "允许进卡成功", "允许进卡", true},
    {ReaderMain::Frame::CardMove, "MoveCardToFront1Btn", "前端不持卡位", cmd::kMoveCard,
     cmd::move::kGateReleased, -1, "移动到前端成功", "移动到前端", false},
    {ReaderMain::Frame::CardMove, "MoveCardToFront2Btn", "前端持卡位", cmd::kMoveCard,
     cmd::move::kGateHeld, -1, "移动到前端成功", "移动到前端", false},
    {ReaderMain::Frame::CardMove, "MoveCardToRFBtn", "移动到RF位", cmd::kMoveCard,
     cmd::move::kRfAntenna, -1, "移动到RF位成功", "移动到RF位", false},
    {ReaderMain::Frame::CardMove, "MoveCardToICCBtn", "移动到IC位", cmd::kMoveCard,
     cmd::move::kIcContact, -1, "移动到IC位成功", "移动到IC位", false},
    {ReaderMain::Frame::CardMove, "MoveCardToRecycleBinBtn", "移到回收盒", cmd::kMoveCard,
     cmd::move::kCaptureBin, -1, "移到回收盒成功", "移到回收盒", false},
};

void Initialise(ReaderMain& window) {
    CommandRunner& runner = window.runner();
    if (!runner.begin()) return;
    ResetOptionForm form(&window);
    window.session().prompter().execDialog(form);
    window.repaint();
    if (form.ResetOption() == 0) return;
    runner.send({cmd::kInitialise, form.ResetOption(), {}}, [&](const Reply& reply) {
        // The reader's text (its firmware version) follows the status bytes.
        window.session().prompter().information(
            QStringLiteral("读卡器复位"),
            QStringLiteral("复位成功\r\n") + QString::fromLocal8Bit(reply.data()));
    });
}

void CardStatus(ReaderMain& window) {
    window.runner().run({cmd::kStatus, cmd::status::kCard, {}}, [&](const Reply& reply) {
        const auto lines = CardStatusLines(reply.status(0), reply.status(1), reply.status(2));
        window.session().prompter().information(
            QStringLiteral("卡片状态"),
            QStringLiteral("卡片状态成功\r\n%1\r\n%2\r\n%3").arg(lines[0], lines[1], lines[2]));
    });
}

void SensorStatus(ReaderMain& window) {
    window.runner().run({cmd::kStatus, cmd::status::kSensors, {}}, [&](const Reply& reply) {
        // Only TEXT bytes: a short reply must not show its ETX or BCC as a sensor.
        SensorStateForm form(reply.textFrom(6).left(kSensorCount), &window);
        window.session().prompter().execDialog(form);
    });
}

}  // namespace

void AttachReaderControls(ReaderMain& window) {
    using Frame = ReaderMain::Frame;
    QObject::connect(window.addButton(Frame::ResetStatus, "ReaderResetBtn", "读卡器初始化"),
                     &QPushButton::clicked, &window, [&window] { Initialise(window); });
    QObject::connect(window.addButton(Frame::ResetStatus, "CardStatusBtn", "卡片状态"),
                     &QPushButton::clicked, &window, [&window] { CardStatus(window); });
    QObject::connect(window.addButton(Frame::ResetStatus, "SensorStatusBtn", "传感器状态"),
                     &QPushButton::clicked, &window, [&window] { SensorStatus(window); });

    for (const auto& b : kTransportButtons) {
        QPushButton* button = window.addButton(b.frame, b.objectName, QString::fromUtf8(b.caption));
        if (b.maintenance) window.addServiceControl(button);
        QObject::connect(button, &QPushButton::clicked, &window, [&window, b] {
            QByteArray data;
            if (b.data >= 0) data.append(static_cast<char>(b.data));
            window.runner().run({b.cm, b.pm, data}, [&window, b](const Reply&) {
                window.session().prompter().information(QString::fromUtf8(b.title),
                                                        QString::fromUtf8(b.successText));
            });
        });
    }

    AttachReaderRecords(window);
}

}  // namespace qrd
