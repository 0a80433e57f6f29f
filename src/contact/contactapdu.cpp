/*
 * Builds the window shared by the chip card dialogs and carries its commands to the reader. A
 * click goes through run(), which puts the window's family byte and the sub-command before the
 * data and hands the result to the context's runner with the reply handlers. The handlers cut each
 * reply by fixed positions: on success the payload starts at 6, on refusal the error code stands
 * at 3 and 4 and further bytes follow from 5. Text boxes are cleared before a command, so what
 * they show afterwards belongs to the latest attempt.
 */
#include "contactapdu.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "apdutext.h"
#include "commandbuttons.h"
#include "commandcontext.h"
#include "commandrunner.h"
#include "hex.h"
#include "linktexts.h"
#include "namedwidgets.h"
#include "prompter.h"
#include "replytexts.h"
#include "typedlist.h"

namespace qrd {

namespace {

const QString kResetTitle = QStringLiteral("卡复位");
const QString kOddApduText = QStringLiteral("错误：请检查命令串是否正确");
const QString kEmvRefusal =
    QStringLiteral("Tried to communicate with IC card not supported in Protocol EMV2000.");

struct Profile {
    std::uint8_t code;
    const char* caption;
};
// The row order matters: the index becomes the suffix of the option's object name, and the first
// row is the one checked at the start.
constexpr Profile kProfiles[] = {
    {cmd::chip::kProfileEmv, "VCC=5V 并且协议=EMV2000 V4.0"},
    {cmd::chip::kProfileIso, "VCC=5V 并且协议=ISO/IEC7816-3"},
};

struct StateLine {
    std::uint8_t state;
    const char* text;
};
// The state bytes are ASCII digits, so '1' here is 0x31 and not the number 1.
constexpr StateLine kStateLines[] = {
    {'0', "卡片末激活"},
    {'1', "卡片已激活，当前CPU卡工作时钟频率为3.57 MHZ"},
    {'2', "卡片已激活，当前CPU卡工作时钟频率为7.16 MHZ"},
};

QPushButton* MakeButton(const char* objectName, const QString& caption) {
    QPushButton* button = NewButton(objectName, caption);
    // Enter in the APDU text must not fire a reset or a power down.
    button->setAutoDefault(false);
    return button;
}

QLabel* MakeLabel(const char* objectName, const QString& caption, QWidget* buddy) {
    auto* label = new QLabel(caption);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setBuddy(buddy);
    return label;
}

QLineEdit* MakeTextBox(const char* objectName) {
    auto* box = new QLineEdit;
    box->setObjectName(QString::fromLatin1(objectName));
    box->setMinimumWidth(420);
    return box;
}

}  // namespace

// Reads the byte right behind the two-digit error code. '0' gives T=0 and any other byte that is
// present gives T=1.
QString EmvRefusalText(const Reply& reply) {
    const std::optional<std::uint8_t> protocol = reply.textByte(5);
    // A refusal that carries no protocol byte says nothing about the card's protocol.
    if (!protocol) return kEmvRefusal;
    return kEmvRefusal + text::kCrLf +
           (*protocol == '0' ? QStringLiteral("T=0") : QStringLiteral("T=1"));
}

std::optional<QString> ChipStateLine(const Reply& reply) {
    const std::optional<std::uint8_t> state = reply.textByte(6);
    // An empty optional equals none of the table's bytes, so a reply too short to hold a state
    // falls through to nullopt without a check of its own.
    for (const StateLine& line : kStateLines)
        if (state == line.state) return QString::fromUtf8(line.text);
    return std::nullopt;
}

ChipCardDialog::ChipCardDialog(const CommandContext& context, const ChipWindowNames& names)
    : QDialog(context.owner), context_(context), cm_(names.cm) {
    auto* layout = new QVBoxLayout(this);
    // Added to the layout while still empty and before anything else, so that controls a derived
    // window puts in later still appear at the top.
    ownArea_ = new QVBoxLayout;
    layout->addLayout(ownArea_);

    auto* frame = new QGroupBox(QStringLiteral("冷复位选项"));
    frame->setObjectName(QStringLiteral("Frame1"));
    auto* frameLayout = new QVBoxLayout(frame);
    profile_ = new QButtonGroup(frame);
    for (int i = 0; i < static_cast<int>(std::size(kProfiles)); ++i) {
        auto* option = new QRadioButton(QString::fromUtf8(kProfiles[i].caption));
        option->setObjectName(QString::fromLatin1(names.profileOption) + QString::number(i));
        option->setChecked(i == 0);
        // The profile code doubles as the button id, which lets reset() read the choice straight
        // from checkedId(): the second option has id '3', that is 51, and goes out as the byte
        // '3'.
        profile_->addButton(option, kProfiles[i].code);
        frameLayout->addWidget(option);
    }
    auto* cold = MakeButton(names.coldReset, QStringLiteral("冷复位"));
    auto* warm = MakeButton(names.warmReset, QStringLiteral("热复位"));
    auto* resetButtons = new QVBoxLayout;
    resetButtons->addWidget(cold);
    resetButtons->addWidget(warm);
    auto* resetRow = new QHBoxLayout;
    resetRow->addWidget(frame, 1);
    resetRow->addLayout(resetButtons);
    layout->addLayout(resetRow);

    resetText_ = MakeTextBox("ResetTextBack");
    apduText_ = new QComboBox;
    apduText_->setObjectName(QStringLiteral("CmdText"));
    // A typed APDU is sent, not kept as a new entry of the list.
    MakeTypedList(apduText_);
    for (const char* apdu : names.apduList) apduText_->addItem(QString::fromLatin1(apdu));
    // Set after the items are added, because the first item put into an empty combo box becomes
    // current and would replace this text.
    apduText_->setEditText(QStringLiteral("00A40000023F00"));
    auto* send = MakeButton(names.send, QStringLiteral("发送"));
    backText_ = MakeTextBox("BackText");

    auto* fields = new QGridLayout;
    fields->addWidget(MakeLabel("ResetLabel", QStringLiteral("复位信息"), resetText_), 0, 0);
    fields->addWidget(resetText_, 0, 1);
    fields->addWidget(MakeLabel("CmdLabel", QStringLiteral("APDU命令串"), apduText_), 1, 0);
    fields->addWidget(apduText_, 1, 1);
    fields->addWidget(send, 1, 2);
    fields->addWidget(MakeLabel("BackLabel", QStringLiteral("返回信息"), backText_), 2, 0);
    fields->addWidget(backText_, 2, 1);
    fields->setColumnStretch(1, 1);
    layout->addLayout(fields);

    auto* state = MakeButton("CheckStatusBtn", QStringLiteral("查状态"));
    auto* down = MakeButton(names.powerDown, QString::fromUtf8(names.powerDownCaption));
    auto* exit = MakeButton("BackCmd", QStringLiteral("退出"));
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(state);
    bottom->addWidget(down);
    bottom->addStretch(1);
    bottom->addWidget(exit);
    layout->addLayout(bottom);

    OnClick(cold, context_, [this] { reset(true); });
    OnClick(warm, context_, [this] { reset(false); });
    OnClick(send, context_, [this] { sendApdu(); });
    // showState() is pure virtual here. It is reached through a click and its reply, not from this
    // constructor, so the derived window's version is in place by then.
    OnClick(state, context_, [this] {
        run(
            cmd::chip::kState, [] { return QByteArray(); },
            [this](const Reply& reply) { showState(reply); });
    });
    OnClick(down, context_, [this] {
        run(
            cmd::chip::kPowerDown, [] { return QByteArray(); },
            [this](const Reply&) {
                context_.prompter.information(QStringLiteral("下电"), QStringLiteral("下电成功"));
            });
    });
    // Leaves the window without sending a command; powering the chip down is the separate button's
    // task.
    OnClick(exit, context_, [this] { accept(); });
}

void ChipCardDialog::run(std::uint8_t pm, const std::function<std::optional<QByteArray>()>& build,
                         const OnReply& onPositive, const OnReply& onNegative) {
    // build is captured by copy, since the caller passes a temporary lambda that ends with the
    // calling statement.
    context_.runner.run({
        .build = [this, pm, build]() -> std::optional<CommandText> {
            std::optional<QByteArray> data = build();
            // A refused check ends here, before any command text is put together; the check itself
            // has to tell the user why.
            if (!data) return std::nullopt;
            return CommandText{cm_, pm, std::move(*data)};
        },
        .onPositive = onPositive,
        .onNegative = onNegative,
        .options = {.portGuard = false},
    });
}

void ChipCardDialog::reset(bool cold) {
    // A failed reset must not leave the previous card's ATR on screen.
    resetText_->clear();
    // Read once, before the command is built. The first option starts checked and the group is
    // exclusive, so there is an id to read.
    const auto profile = static_cast<std::uint8_t>(profile_->checkedId());
    // Cold and warm differ in the data as well: a cold reset with the second profile carries the
    // single byte '3', a warm reset carries none. The refusal handler also needs to know which one
    // it was.
    run(
        cold ? cmd::chip::kColdReset : cmd::chip::kWarmReset,
        [cold, profile] { return cold ? QByteArray(1, static_cast<char>(profile)) : QByteArray(); },
        [this](const Reply& reply) { showResetReply(reply); },
        [this, cold](const Reply& reply) { showResetRefusal(reply, cold); });
}

// The protocol byte stands at 6 and the ATR starts at 7. A protocol byte other than '0' or '1'
// brings no message, but the ATR is shown all the same.
void ChipCardDialog::showResetReply(const Reply& reply) {
    resetText_->setText(BytesToHex(reply.textFrom(7)));
    const std::optional<std::uint8_t> protocol = reply.textByte(6);
    if (protocol == '0')
        context_.prompter.information(kResetTitle, QStringLiteral("复位成功(T=0)"));
    else if (protocol == '1')
        context_.prompter.information(kResetTitle, QStringLiteral("复位成功(T=1)"));
}

void ChipCardDialog::showResetRefusal(const Reply& reply, bool cold) {
    // Error "69" gets its own treatment for a cold reset alone, as that is the command that sends
    // a profile. After a warm reset the same code takes the general path below.
    const bool emvRefused = cold && reply.textByte(3) == '6' && reply.textByte(4) == '9';
    // In this reply the protocol byte sits at 5, between the code and the ATR, so the ATR starts
    // at 6 rather than at 5.
    if (emvRefused) {
        // The card answered, only not within EMV: its ATR is still worth seeing.
        resetText_->setText(BytesToHex(reply.textFrom(6)));
        context_.prompter.information(QStringLiteral("Negative response:69"),
                                      EmvRefusalText(reply));
        // Without this return the general error text would follow the special one, and the box
        // would be refilled from 5 with the protocol byte in front of the ATR.
        return;
    }
    // Whatever follows the error code is put on screen before the error is reported.
    resetText_->setText(BytesToHex(reply.textFrom(5)));
    ShowNegativeReply(context_.prompter, reply.errorHigh(), reply.errorLow());
}

void ChipCardDialog::sendApdu() {
    backText_->clear();
    // The text is parsed when the command is built. If it cannot be read as an APDU, the warning
    // appears and nullopt keeps the command from being formed.
    run(
        cmd::chip::kApdu,
        [this]() -> std::optional<QByteArray> {
            std::optional<QByteArray> apdu = ParseApduText(apduText_->currentText());
            if (!apdu) context_.prompter.warning(text::kWarningTitle, kOddApduText);
            return apdu;
        },
        [this](const Reply& reply) {
            // The card's own status word is part of the response and is shown, not judged.
            backText_->setText(BytesToHex(reply.textFrom(6)));
            context_.prompter.information(QStringLiteral("C-APDU"), QStringLiteral("成功"));
        });
}

}  // namespace qrd
