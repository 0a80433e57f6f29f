#include "simcard.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "commandbuttons.h"
#include "commandcontext.h"
#include "commandrunner.h"
#include "commands.h"
#include "linktexts.h"
#include "namedwidgets.h"
#include "prompter.h"
#include "typedlist.h"

namespace qrd {

namespace {

constexpr const char* kApduList[] = {
    "0084000008",
    "00A40000023F00",
    "00A404000E315041592E5359532E4444463031",
};

constexpr ChipWindowNames kNames{
    .cm = cmd::kSam,
    .profileOption = "SAMVCCOPTION",
    .coldReset = "SimColdReset",
    .warmReset = "SimWarmReset",
    .send = "SendCmd",
    .powerDown = "Down",
    .powerDownCaption = "下电",
    .apduList = kApduList,
};

// The list offers the first eight; the reader knows fourteen, and the others can be typed.
constexpr int kListedSlots = 8;
constexpr int kSlotCount = 14;
constexpr std::uint8_t kFirstSlotCode = '0';

// The slot line of the state reply: the reader reports the chosen slot by its code.
constexpr const char* kSlotLines[] = {
    "当前SAM卡卡座为1号卡座", "当前SAM卡卡座为2号卡座", "当前SAM卡卡座为3号卡座",
    "当前SAM卡卡座为4号卡座", "当前SAM卡卡座为5号卡座",
};

QString SlotName(int number) {
    return QStringLiteral("SAM %1").arg(number);
}

}  // namespace

std::optional<std::uint8_t> SamSlotCode(const QString& name) {
    for (int i = 0; i < kSlotCount; ++i)
        if (name == SlotName(i + 1)) return static_cast<std::uint8_t>(kFirstSlotCode + i);
    return std::nullopt;
}

SimCard::SimCard(const CommandContext& context) : ChipCardDialog(context, kNames) {
    setObjectName(QStringLiteral("SimCard"));
    setWindowTitle(QStringLiteral("SAM卡"));

    auto* choose = NewButton("SelectSamCmd", QStringLiteral("选择卡座"));
    choose->setAutoDefault(false);
    slot_ = new QComboBox;
    slot_->setObjectName(QStringLiteral("SimNo1"));
    // A typed slot name is checked, not kept as a new entry of the list.
    MakeTypedList(slot_);
    for (int i = 0; i < kListedSlots; ++i) slot_->addItem(SlotName(i + 1));
    slot_->setCurrentIndex(0);
    auto* row = new QHBoxLayout;
    row->addWidget(slot_);
    row->addWidget(choose);
    row->addStretch(1);
    ownArea()->addLayout(row);

    OnClick(choose, context_, [this] { chooseSlot(); });
}

void SimCard::chooseSlot() {
    resetText_->clear();
    run(
        cmd::chip::kChooseSlot,
        [this]() -> std::optional<QByteArray> {
            const std::optional<std::uint8_t> code = SamSlotCode(slot_->currentText());
            if (!code) {
                context_.prompter.warning(text::kWarningTitle, QStringLiteral("请先选择SAM卡座号"));
                return std::nullopt;
            }
            return QByteArray(1, static_cast<char>(*code));
        },
        [this](const Reply&) {
            context_.prompter.information(QStringLiteral("选择卡座"),
                                          QStringLiteral("选择卡座成功"));
        });
}

void SimCard::showState(const Reply& reply) {
    QString slotLine;
    const std::optional<std::uint8_t> slot = reply.textByte(7);
    if (slot && *slot >= kFirstSlotCode &&
        *slot < kFirstSlotCode + static_cast<int>(std::size(kSlotLines)))
        slotLine = QString::fromUtf8(kSlotLines[*slot - kFirstSlotCode]);
    // Shown for every positive reply, even when the reader's bytes fill neither line.
    context_.prompter.information(
        QStringLiteral("SAM卡查状态"),
        ChipStateLine(reply).value_or(QString()) + text::kCrLf + slotLine);
}

void OpenSamWindow(const CommandContext& context) {
    context.runner.openAfterGuard([&context] {
        SimCard window(context);
        context.prompter.execDialog(window);
    });
}

}  // namespace qrd
