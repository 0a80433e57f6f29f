/*
 * Builds the S50/S70 page: key commands, block reads and writes, and the purse and whole-card
 * frames beneath them. One shared MifareTab collects the controls while the frames are built, and
 * the button handlers read them when clicked. A handler gives the context's runner a build step,
 * which turns the controls into a command or nullopt, and an onPositive step, which shows the
 * reply. Creation order matters: context and sector come first, and the key frame must exist
 * before the whole-card frame takes its key controls.
 */
#include "mifaretab.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>
#include <memory>

#include "bytegrid.h"
#include "commandbuttons.h"
#include "commandcontext.h"
#include "commandrunner.h"
#include "hex.h"
#include "linktexts.h"
#include "mifaredump.h"
#include "pursepanel.h"
#include "rfpage.h"

namespace qrd {

namespace {

constexpr int kKeySize = 6;
constexpr int kBlockSize = 16;

constexpr std::uint8_t kKeyTypeA = 0x00;
constexpr std::uint8_t kKeyTypeB = 0x01;

struct KeyOperation {
    const char* objectName;
    const char* caption;  // also the title of its result
    std::uint8_t ins;
    // When true, the length byte 06 and the six key bytes follow the key type and sector.
    bool sendsKey;
    // The change of a key names key A whichever option is chosen.
    bool alwaysKeyA;
};
// Table order sets the grid position, two buttons to a row. Handlers keep references to these
// entries, which works because the table lives as long as the program.
constexpr KeyOperation kKeyOperations[] = {
    {"StoreKeyToEEBtn", "下载密码到EEPROM", 0xD0, true, false},
    {"ReadKeyFromEEBtn", "从EEPROM中加载密码", 0x21, false, false},
    {"RFCheckPasswordBtn", "校验密码", 0x20, true, false},
    {"RFChangePasswordBtn", "更改密码", 0xD5, true, true},
};

constexpr std::uint8_t kReadBlocks = 0xB0;
constexpr std::uint8_t kWriteBlocks = 0xD1;
// Reads and writes alike report under the read's title.
const QString kBlockTitle = QStringLiteral("读块数据");
const QString kIncompleteBlock = QStringLiteral("请先输入要写的块数据");
const QString kManufacturerBlock = QStringLiteral("该块不可写");
const QString kTrailerQuestion = QStringLiteral("该块是当前扇区密码和控制字存储区域，真要修改吗?");

// Plain pointers that own nothing, so the runner's callbacks can take copies. NewMifareTab sets
// context and sector, the two frame functions the rest.
struct MifareTab {
    const CommandContext* context = nullptr;
    QComboBox* sector = nullptr;
    QRadioButton* keyB = nullptr;
    ByteGrid* key = nullptr;
    ByteGrid* block = nullptr;
    QComboBox* blockNumber = nullptr;
    QComboBox* blockCount = nullptr;

    Prompter& prompter() const { return context->prompter; }
};

// Checking the key FF FF FF FF FF FF as key B of sector 5 sends 01 05 06 FF FF FF FF FF FF;
// loading that key from EEPROM sends 01 05 alone.
void RunKeyOperation(const MifareTab& t, const KeyOperation& op) {
    const QString title = QString::fromUtf8(op.caption);
    t.context->runner.run({
        .build = [t, &op]() -> std::optional<CommandText> {
            // The || binds tighter than ?:, so alwaysKeyA forces key A even with KEY B chosen.
            const std::uint8_t keyType =
                op.alwaysKeyA || !t.keyB->isChecked() ? kKeyTypeA : kKeyTypeB;
            QByteArray rest;
            rest.append(static_cast<char>(keyType))
                .append(static_cast<char>(SelectedIndex(t.sector)));
            // An empty key cell is bad data: no key leaves the tool with a hole in it.
            if (op.sendsKey)
                rest.append(static_cast<char>(kKeySize)).append(t.key->bytes(0, kKeySize));
            return RfCardCommand(op.ins, rest);
        },
        .onPositive = [t, title](const Reply& reply) { RfResultBox(t.prompter(), title, reply); },
    });
}

// The list holds only "01" at index 0, so this is 1. WriteBlocks checks 16 cells per block and the
// grid has just 16, so a further entry would need a larger grid.
std::uint8_t BlockCount(const MifareTab& t) {
    return static_cast<std::uint8_t>(SelectedIndex(t.blockCount) + 1);
}

void ReadBlocks(const MifareTab& t) {
    t.context->runner.run({
        .build = [t]() -> std::optional<CommandText> {
            QByteArray rest;
            rest.append(static_cast<char>(SelectedIndex(t.sector)))
                .append(static_cast<char>(SelectedIndex(t.blockNumber)))
                .append(static_cast<char>(BlockCount(t)));
            return RfCardCommand(kReadBlocks, rest);
        },
        .onPositive =
            [t](const Reply& reply) {
                // A positive reply can still carry a card error, hence the second test. On an
                // error, or when RfCardData yields nothing, the grid keeps its old bytes; the
                // result box appears either way.
                if (RfCardSucceeded(reply)) {
                    if (const auto data = RfCardData(reply, kBlockSize))
                        for (int i = 0; i < kBlockSize; ++i)
                            t.block->setByte(i, static_cast<std::uint8_t>(data->at(i)));
                }
                RfResultBox(t.prompter(), kBlockTitle, reply);
            },
    });
}

// The length test makes a half-typed cell such as "A" count as incomplete.
bool CellComplete(const ByteGrid& grid, int i) {
    const QString text = grid.text(i);
    return text.size() == 2 && ParseHexByte(text).has_value();
}

void WriteBlocks(const MifareTab& t) {
    t.context->runner.run({
        .build = [t]() -> std::optional<CommandText> {
            const int cells = kBlockSize * BlockCount(t);
            for (int i = 0; i < cells; ++i) {
                if (CellComplete(*t.block, i)) continue;
                t.prompter().warning(text::kWarningTitle, kIncompleteBlock);
                return std::nullopt;
            }
            const std::uint8_t sector = SelectedIndex(t.sector);
            const std::uint8_t block = SelectedIndex(t.blockNumber);
            // Block 0 of sector 0 holds the manufacturer's data, which the card does not let
            // anyone rewrite, so there is nothing to confirm. This test and the next look at the
            // start block alone, which covers the whole write while the count is 1.
            if (IsManufacturerBlock(sector, block)) {
                t.prompter().warning(text::kWarningTitle, kManufacturerBlock);
                return std::nullopt;
            }
            // The trailer holds both keys and the access bits, and wrong access bits can lock the
            // sector for good. The question comes last, so the user is asked only about a write
            // that passed the other tests. An answer other than Ok sends nothing.
            if (IsSectorTrailer(sector, block) &&
                t.prompter().question(text::kWarningTitle, kTrailerQuestion,
                                      PromptButtons::OkCancel) != PromptAnswer::Ok)
                return std::nullopt;
            // Sector 1, block 2 gives 01 02 01 and then the 16 data bytes.
            QByteArray rest;
            rest.append(static_cast<char>(sector))
                .append(static_cast<char>(block))
                .append(static_cast<char>(BlockCount(t)))
                .append(t.block->bytes(0, cells));
            return RfCardCommand(kWriteBlocks, rest);
        },
        .onPositive = [t](const Reply& reply) { RfResultBox(t.prompter(), kBlockTitle, reply); },
    });
}

// The row has no parent yet: the caller must add it to a layout, which then takes ownership.
QHBoxLayout* LabelledRow(const QString& label, QWidget* field) {
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(label));
    row->addWidget(field);
    return row;
}

// Handlers hold the tab's controls; the controls exist before any button is clicked.
using Tab = std::shared_ptr<MifareTab>;

QGroupBox* NewKeyFrame(const Tab& t) {
    auto* frame = new QGroupBox(QStringLiteral("密码操作命令"));
    frame->setObjectName(QStringLiteral("RfKeyFrame"));
    auto* layout = new QVBoxLayout(frame);

    // This button needs no place in MifareTab: radio buttons under one parent exclude each other,
    // so the state of keyB alone tells which is chosen.
    auto* keyA = new QRadioButton(QStringLiteral("KEY A"));
    keyA->setObjectName(QStringLiteral("RfKeyAB1"));
    keyA->setChecked(true);
    t->keyB = new QRadioButton(QStringLiteral("KEY B"));
    t->keyB->setObjectName(QStringLiteral("RfKeyAB2"));
    auto* keyTypes = new QHBoxLayout;
    keyTypes->addWidget(keyA);
    keyTypes->addWidget(t->keyB);
    keyTypes->addStretch(1);
    layout->addLayout(keyTypes);

    t->key = new ByteGrid(QStringLiteral("SRFPASSWORDLIST"), kKeySize);
    for (int i = 0; i < kKeySize; ++i)
        t->key->setByte(i, kTransportKey[static_cast<std::size_t>(i)]);
    auto* keyRow = LabelledRow(QStringLiteral("扇区密码"), t->key);
    keyRow->addStretch(1);
    layout->addLayout(keyRow);

    auto* buttons = new QGridLayout;
    layout->addLayout(buttons);
    for (int i = 0; i < static_cast<int>(std::size(kKeyOperations)); ++i) {
        const KeyOperation& op = kKeyOperations[i];
        auto* row = new QHBoxLayout;
        AddButton(row, op.objectName, QString::fromUtf8(op.caption), *t->context,
                  [t, &op] { RunKeyOperation(*t, op); });
        buttons->addLayout(row, i / 2, i % 2);
    }
    return frame;
}

QGroupBox* NewBlockFrame(const Tab& t) {
    auto* frame = new QGroupBox(QStringLiteral("射频卡数据区"));
    frame->setObjectName(QStringLiteral("RfBlockFrame"));
    auto* layout = new QVBoxLayout(frame);
    t->block = new ByteGrid(
        QStringLiteral("SRFTextLIST"), kBlockSize,
        {.columnLabels = ByteGrid::HexLabels(kBlockSize), .rowLabels = {QStringLiteral("00")}});
    layout->addWidget(t->block);

    // Sixteen entries suit the large sectors of an S70. Its first 32 sectors, and those of an S50,
    // have only four blocks.
    t->blockNumber = NewHexList("BlockNumberCombo", 16, 0);
    // One block at a time: the entry "01" stands at index 0, and N is the index + 1.
    t->blockCount = new QComboBox;
    t->blockCount->setObjectName(QStringLiteral("BlockLongCombo"));
    t->blockCount->addItem(QStringLiteral("01"));
    auto* row = LabelledRow(QStringLiteral("开始块号"), t->blockNumber);
    row->addLayout(LabelledRow(QStringLiteral("操作块数"), t->blockCount));
    AddButton(row, "RFreadBtn", QStringLiteral("读块数据"), *t->context, [t] { ReadBlocks(*t); });
    AddButton(row, "RFwriteBtn", QStringLiteral("写块数据"), *t->context, [t] { WriteBlocks(*t); });
    row->addStretch(1);
    layout->addLayout(row);
    return frame;
}

}  // namespace

QWidget* NewMifareTab(RfPageControls& controls) {
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);

    // The button handlers share ownership, so the struct outlives this function.
    const auto t = std::make_shared<MifareTab>();
    t->context = controls.context;
    controls.mifareSerial = NewSerialDisplay("RFmessageLabel");
    // 0x28 is 40, the number of sectors on an S70; an S50 has 16.
    t->sector = NewHexList("SecNumberCombo", 0x28, 1);
    auto* top = LabelledRow(QStringLiteral("卡系列号"), controls.mifareSerial);
    top->addLayout(LabelledRow(QStringLiteral("当前扇区号"), t->sector));
    top->addStretch(1);
    layout->addLayout(top);

    QGroupBox* keyFrame = NewKeyFrame(t);
    QGroupBox* blockFrame = NewBlockFrame(t);
    layout->addWidget(keyFrame);
    layout->addWidget(blockFrame);
    layout->addWidget(NewPurseFrame(*controls.context, t->sector));
    layout->addWidget(NewMifareWholeCardFrame(controls, {t->key, t->keyB}));
    layout->addStretch(1);
    return tab;
}

}  // namespace qrd
