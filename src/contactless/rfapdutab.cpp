#include "rfapdutab.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "apdutext.h"
#include "commandbuttons.h"
#include "commandcontext.h"
#include "commandrunner.h"
#include "commands.h"
#include "hex.h"
#include "linktexts.h"
#include "namedwidgets.h"
#include "rfpage.h"
#include "typedlist.h"

namespace qrd {

namespace {

const QString kOddCommand = QStringLiteral("错误：请检查命令串是否正确");
const QString kInitialCommand = QStringLiteral("00A40000023F00");
const QStringList kCommandEntries = {QStringLiteral("0084000008"), kInitialCommand,
                                     QStringLiteral("00A404000E315041592E5359532E4444463031")};

QLineEdit* NewTextBox(const QString& objectName) {
    auto* box = new QLineEdit;
    box->setObjectName(objectName);
    return box;
}

void SendApdu(const CommandContext& c, std::uint8_t pm, QComboBox* command, QLineEdit* response) {
    c.runner.run({
        .build = [&c, pm, command, response]() -> std::optional<CommandText> {
            // No answer of an earlier command stays on show.
            response->clear();
            const auto apdu = ParseApduText(command->currentText());
            if (!apdu) {
                c.prompter.warning(text::kWarningTitle, kOddCommand);
                return std::nullopt;
            }
            return CommandText{cmd::kRfCard, pm, *apdu};
        },
        .onPositive =
            [&c, response](const Reply& reply) {
                // The card's answer ends in its status word; the box says "成功" whatever it is.
                response->setText(BytesToHex(reply.data()));
                c.prompter.information(QStringLiteral("C-APDU"), QStringLiteral("成功"));
            },
    });
}

// "发送命令串", "返回信息" and "发送(APDU)" of one card type, appended to `grid` from `row`.
void AddApduRows(QGridLayout* grid, int row, const CommandContext& c, char type, std::uint8_t pm) {
    const QString prefix = QStringLiteral("Type") + QLatin1Char(type);
    auto* command = new QComboBox;
    command->setObjectName(prefix + QStringLiteral("CAPDUText"));
    // What the user types is sent, not added to the list.
    MakeTypedList(command);
    command->addItems(kCommandEntries);
    command->setCurrentText(kInitialCommand);
    QLineEdit* response = NewTextBox(prefix + QStringLiteral("RAPDUText"));
    const QByteArray sendName =
        (QStringLiteral("Send") + prefix + QStringLiteral("Cmd")).toLatin1();
    QPushButton* send = NewButton(sendName.constData(), QStringLiteral("发送(APDU)"));

    grid->addWidget(new QLabel(QStringLiteral("发送命令串")), row, 0);
    grid->addWidget(command, row, 1);
    grid->addWidget(send, row, 2);
    grid->addWidget(new QLabel(QStringLiteral("返回信息")), row + 1, 0);
    grid->addWidget(response, row + 1, 1, 1, 2);
    OnClick(send, c, [&c, pm, command, response] { SendApdu(c, pm, command, response); });
}

// A tab holding one frame whose rows are laid out on a grid.
QWidget* NewCardTab(const QString& frameCaption, const char* frameName, QGridLayout*& grid) {
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    auto* frame = new QGroupBox(frameCaption);
    frame->setObjectName(QString::fromLatin1(frameName));
    grid = new QGridLayout(frame);
    grid->setColumnStretch(1, 1);
    layout->addWidget(frame);
    layout->addStretch(1);
    return tab;
}

}  // namespace

QWidget* NewTypeATab(RfPageControls& controls) {
    QGridLayout* grid = nullptr;
    QWidget* tab = NewCardTab(QStringLiteral("CPU 卡(TYPE A)"), "TypeAFrame", grid);
    controls.typeASerial = NewSerialDisplay("CPURFTypeAmessage");
    controls.typeAAts = NewTextBox(QStringLiteral("ATRTypeAText"));
    grid->addWidget(new QLabel(QStringLiteral("卡系列号")), 0, 0);
    grid->addWidget(controls.typeASerial, 0, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("ATR信息")), 1, 0);
    grid->addWidget(controls.typeAAts, 1, 1, 1, 2);
    AddApduRows(grid, 2, *controls.context, 'A', cmd::rf::kTypeAApdu);
    return tab;
}

QWidget* NewTypeBTab(RfPageControls& controls) {
    QGridLayout* grid = nullptr;
    QWidget* tab = NewCardTab(QStringLiteral("CPU 卡(TYPE B)"), "TypeBFrame", grid);
    controls.typeBAnswer = NewTextBox(QStringLiteral("ATRTypeBText"));
    grid->addWidget(new QLabel(QStringLiteral("ATR信息")), 0, 0);
    grid->addWidget(controls.typeBAnswer, 0, 1, 1, 2);
    AddApduRows(grid, 1, *controls.context, 'B', cmd::rf::kTypeBApdu);
    return tab;
}

}  // namespace qrd
