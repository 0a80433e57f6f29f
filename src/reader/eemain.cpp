/*
 * Shows the reader's EEPROM block as a grid of bytes and as lists of named parameters, and reads
 * or writes it through the command runner. The grid is what counts: a read fills it and then the
 * lists, while a write sends only the grid. A choice in a list therefore reaches the reader in two
 * steps, first encoded into the cells by setParameters, then sent by writeEeprom. After each
 * command the main log is copied to the dialog's second page.
 */
#include "eemain.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "bytegrid.h"
#include "commandbuttons.h"
#include "commandcontext.h"
#include "commandrunner.h"
#include "commands.h"
#include "linktexts.h"
#include "logview.h"
#include "namedwidgets.h"
#include "prompter.h"
#include "typedlist.h"

namespace qrd {

namespace {

constexpr int kListColumns = 2;

QPushButton* MakeButton(const char* objectName, const QString& caption) {
    QPushButton* button = NewButton(objectName, caption);
    // Enter in a cell or a list must not press a button of the dialog.
    button->setAutoDefault(false);
    return button;
}

// Start and length, one byte each, lead the data of both commands; the write puts the block's
// bytes after them.
QByteArray BlockAddress() {
    QByteArray data;
    data.append(static_cast<char>(eeprom::kBlockStart));
    data.append(static_cast<char>(eeprom::kBlockLength));
    return data;
}

}  // namespace

EEMAIN::EEMAIN(const CommandContext& context)
    : QDialog(context.owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      context_(context) {
    setObjectName(QStringLiteral("EEMAIN"));
    setWindowTitle(QStringLiteral("岚舟读卡器EEPROM操作程序"));

    // The widgets are made without a parent; the layout set on the dialog adopts them, so they are
    // deleted with it.
    auto* tabs = new QTabWidget;
    tabs->setObjectName(QStringLiteral("EEPages"));
    tabs->addTab(buildParameterPage(), QStringLiteral("EEPROM操作"));
    tabs->addTab(buildMonitorPage(), QStringLiteral("通讯监视器"));

    auto* read = MakeButton("REECommand", QStringLiteral("读EEROM"));
    auto* write = MakeButton("WEECommand", QStringLiteral("写EEROM"));
    auto* exit = MakeButton("EXITGRM", QStringLiteral("返回"));
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(read);
    buttons->addWidget(write);
    buttons->addStretch(1);
    buttons->addWidget(exit);

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(tabs);
    layout->addLayout(buttons);
    // Ties the dialog to the size its content asks for, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    OnClick(read, context_, [this] { readEeprom(); });
    OnClick(write, context_, [this] { writeEeprom(); });
    OnClick(exit, context_, [this] { accept(); });
}

QWidget* EEMAIN::buildParameterPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);

    auto* frame = new QGroupBox(QStringLiteral("EEROM数据"));
    auto* frameLayout = new QVBoxLayout(frame);
    grid_ = new ByteGrid(
        QStringLiteral("EETextLIST"), eeprom::kBlockLength,
        {.columnLabels = ByteGrid::HexLabels(16), .rowLabels = ByteGrid::HexLabels(2, 16)});
    // The cells start from fixed bytes, not from the reader. Until a read replaces them, a write
    // sends these along with whatever was edited.
    for (int i = 0; i < eeprom::kBlockLength; ++i)
        grid_->setByte(i, eeprom::kInitialBytes[static_cast<std::size_t>(i)]);
    frameLayout->addWidget(grid_);
    layout->addWidget(frame);

    layout->addWidget(new QLabel(QStringLiteral("EEPROM数据功能显示区")));

    auto* lists = new QGridLayout;
    const auto& tables = eeprom::ParameterLists();
    // A list's position in this table is its index in lists_, and decoding and encoding use the
    // same index, so the order must stay the same in all of them.
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const eeprom::ParameterList& table = tables[i];
        auto* combo = new QComboBox;
        combo->setObjectName(QString::fromLatin1(table.objectName));
        for (const eeprom::Entry& entry : table.entries)
            combo->addItem(QString::fromUtf8(entry.text));
        const bool editable = table.kind == eeprom::ListKind::Identifier ||
                              table.kind == eeprom::ListKind::CustomerCode;
        if (editable) {
            // Typed text is a value to check, not a new entry of the list.
            MakeTypedList(combo);
        }
        // Disabling only keeps the user out: a read can still set such a list, and setParameters
        // still passes on its reading.
        combo->setEnabled(table.kind != eeprom::ListKind::ReportedOnly);
        combo->setCurrentIndex(table.initial);
        lists_[i] = combo;

        auto* label = new QLabel(QString::fromUtf8(table.label));
        label->setBuddy(combo);
        // Each list takes two grid columns, label and box. List 3, for example, goes to row 3 / 2
        // = 1, its label to column 3 % 2 * 2 = 2 and its box to column 3.
        const int row = static_cast<int>(i) / kListColumns;
        const int column = static_cast<int>(i) % kListColumns * 2;
        lists->addWidget(label, row, column);
        lists->addWidget(combo, row, column + 1);
    }
    layout->addLayout(lists);

    auto* apply = MakeButton("ToDoIn", QStringLiteral("设定参数"));
    auto* applyRow = new QHBoxLayout;
    applyRow->addStretch(1);
    applyRow->addWidget(apply);
    layout->addLayout(applyRow);
    OnClick(apply, context_, [this] { setParameters(); });
    return page;
}

QWidget* EEMAIN::buildMonitorPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    log_ = new LogView;
    layout->addWidget(log_, 1);
    auto* save = MakeButton("SaveSDTDText", QStringLiteral("保存到文件"));
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(save);
    layout->addLayout(row);
    // Saves the text of this page's own view, which is as old as the last copyMainLog.
    OnClick(save, context_, [this] { SaveLogToFile(context_.prompter, log_->text()); });
    return page;
}

void EEMAIN::keyPressEvent(QKeyEvent* event) {
    // Without a close box, "返回" is the only way out; Esc belongs to the cells.
    if (event->key() == Qt::Key_Escape) {
        // QDialog would close on Esc, so the key is taken here and not passed on.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void EEMAIN::readEeprom() {
    // The window is open only while the port is, so there is no port guard.
    context_.runner.run({
        .build = Fixed({cmd::kEeprom, eeprom::kReadPm, BlockAddress()}),
        .onPositive =
            [this](const Reply& reply) {
                const QByteArray block = reply.textFrom(6);
                // Bounded on both sides: a short block leaves the remaining cells as they were,
                // and bytes beyond the grid are ignored.
                for (int k = 0; k < block.size() && k < eeprom::kBlockLength; ++k)
                    grid_->setByte(k, static_cast<std::uint8_t>(block.at(k)));
                SETUPCOMBFROMREADEEROM(block);
                context_.prompter.information(QStringLiteral("读数据"),
                                              QStringLiteral("读数据成功"));
            },
        .options = {.portGuard = false},
    });
    // Outside onPositive, so the copy does not depend on a positive reply.
    copyMainLog();
}

// Brings the lists into line with a block just read. An update may hold an entry, a text, both or
// neither; a list with neither keeps what it shows.
void EEMAIN::SETUPCOMBFROMREADEEROM(const QByteArray& block) {
    const auto updates = eeprom::DecodeParameters(block);
    for (std::size_t i = 0; i < updates.size(); ++i) {
        if (updates[i].entry) lists_[i]->setCurrentIndex(*updates[i].entry);
        // The text comes after the index because choosing an entry overwrites the edit field of an
        // editable list.
        if (updates[i].text) lists_[i]->setEditText(*updates[i].text);
    }
}

void EEMAIN::setParameters() {
    std::array<eeprom::ListReading, eeprom::kListCount> readings;
    // Both text and index are handed over, since typed text need not be the entry at the current
    // index.
    for (std::size_t i = 0; i < lists_.size(); ++i)
        readings[i] = {lists_[i]->currentText(), lists_[i]->currentIndex()};
    const eeprom::Encoding encoding = eeprom::EncodeParameters(readings);
    // Stored before the failure check, so cells the encoding returns stay changed even when a list
    // is refused. Cells that belong to no list keep their bytes.
    for (const auto& [cell, byte] : encoding.cells) grid_->setByte(cell, byte);

    Prompter& prompter = context_.prompter;
    if (encoding.failedList) {
        prompter.warning(text::kWarningTitle, QStringLiteral("参数错误"));
        // failedList is an index into lists_; the focus takes the user to the list to correct.
        lists_[static_cast<std::size_t>(*encoding.failedList)]->setFocus();
        return;
    }
    // So far only the grid has changed and nothing was sent, hence the hint to press the write
    // button.
    prompter.information(QStringLiteral("设定EEPROM参数"),
                         QStringLiteral("设定EEPROM参数成功\r\n请单击'写EEROM'按钮以写入EEPROM"));
}

void EEMAIN::writeEeprom() {
    CommandRunner& runner = context_.runner;
    Prompter& prompter = context_.prompter;
    runner.run({
        .build = [this]() -> std::optional<CommandText> {
            // The bytes are taken from the grid when the command is built, so edits made directly
            // in the cells are sent too. Exactly kBlockLength of them follow, matching the length
            // in the address.
            return CommandText{cmd::kEeprom, eeprom::kWritePm,
                               BlockAddress() + grid_->bytes(0, eeprom::kBlockLength)};
        },
        .onPositive =
            [&](const Reply&) {
                prompter.information(QStringLiteral("写EEPROM数据"),
                                     QStringLiteral("写EEPROM数据成功"));
                const PromptAnswer answer = prompter.question(
                    QStringLiteral("信息"),
                    QStringLiteral("修改EEPROM必须复位读卡器才能有效！现在就复位读卡器吗？"),
                    PromptButtons::YesNo);
                // Any answer but yes ends here: the block is written, but no initialisation is
                // sent.
                if (answer != PromptAnswer::Yes) return;
                // The new parameters take effect only at the next initialisation.
                runner.run({
                    .build = Fixed({cmd::kInitialise, cmd::init::kToGateCounting, {}}),
                    .options = {.portGuard = false, .clearLog = false},
                });
            },
        // The read before the write stays in view.
        .options = {.portGuard = false, .clearLog = false},
    });
    copyMainLog();
}

void EEMAIN::copyMainLog() {
    log_->copyLog(context_.log);
}

// The editor lives only as long as execDialog runs, so every opening starts again from the initial
// bytes and list entries, and edits that were not written are lost on closing. The context is
// captured by reference and must still exist when the runner calls the function.
void OpenEepromEditor(const CommandContext& context) {
    context.runner.openAfterGuard([&context] {
        EEMAIN editor(context);
        context.prompter.execDialog(editor);
    });
}

}  // namespace qrd
