/*
 * Asks how the reader should treat the card when it is initialised. Each radio button carries the
 * parameter byte of its option as its id, so the confirmed choice can be sent without translation.
 * The result is kept in resetOption_, where 0 means cancelled, and the caller reads it after the
 * dialog closes.
 */
#include "resetoptionform.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "commands.h"
#include "namedwidgets.h"

namespace qrd {

namespace {

// `pm` must not be 0, because Initialise takes 0 as a cancel.
struct Option {
    const char* objectName;
    const char* caption;
    std::uint8_t pm;
};

// The object names are not consecutive, so they are stored here and not derived from the row.
constexpr Option kOptions[] = {
    {"Option1", "复位并将卡移动到卡口", cmd::init::kToGate},
    {"Option2", "复位并将卡回收到回收盒中", cmd::init::kCapture},
    {"Option4", "复位但不移动卡", cmd::init::kNoMove},
    {"Option5", "复位，将卡移动到卡口并启动回收卡计数功能", cmd::init::kToGateCounting},
    {"Option6", "复位，将卡回收到回收盒中并启动回收卡计数功能", cmd::init::kCaptureCounting},
    {"Option7", "复位，不移动卡并启动回收卡计数功能", cmd::init::kNoMoveCounting},
};

}  // namespace

ResetOptionForm::ResetOptionForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("ResetOptionForm"));
    setWindowTitle(QStringLiteral("初始化选项"));
    auto* layout = new QVBoxLayout(this);
    auto* group = new QButtonGroup(this);
    for (const auto& option : kOptions) {
        auto* radio = new QRadioButton(QString::fromUtf8(option.caption));
        radio->setObjectName(QString::fromLatin1(option.objectName));
        // The option that leaves the card where it is comes preselected, so pressing Enter at once
        // moves nothing.
        radio->setChecked(option.pm == cmd::init::kNoMove);
        group->addButton(radio, option.pm);
        layout->addWidget(radio);
    }
    auto* buttons = new QHBoxLayout;
    auto* ok = NewButton("Command1", QStringLiteral("确定"));
    ok->setDefault(true);
    auto* cancel = NewButton("Command2", QStringLiteral("取消"));
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The id came from a std::uint8_t, so the cast back loses nothing. The value is stored before
    // accept() ends the dialog.
    connect(ok, &QPushButton::clicked, this, [this, group] {
        resetOption_ = static_cast<std::uint8_t>(group->checkedId());
        accept();
    });
    connect(cancel, &QPushButton::clicked, this, [this] {
        resetOption_ = 0;
        reject();
    });
}

}  // namespace qrd
