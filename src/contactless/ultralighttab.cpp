#include "ultralighttab.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <memory>

#include "bytegrid.h"
#include "commandbuttons.h"
#include "commandcontext.h"
#include "commandrunner.h"
#include "hex.h"
#include "linktexts.h"
#include "rfpage.h"
#include "ultralightdump.h"
#include "ultralightpages.h"

namespace qrd {

namespace {

using namespace ultralight;

const QString kIncompletePage = QStringLiteral("请先输入要写的块数据");
const QString kSerialPage = QStringLiteral("该块是厂商代码区,该块不可写");
const QString kLockQuestion = QStringLiteral("该块是当前扇区密码和控制字存储区域，真要修改吗?");

struct UltralightTab {
    const CommandContext* context = nullptr;
    QComboBox* page = nullptr;
    ByteGrid* data = nullptr;

    Prompter& prompter() const { return context->prompter; }
};

QByteArray PageHead(const UltralightTab& t) {
    return ultralight::PageHead(SelectedIndex(t.page));
}

void ReadPage(const UltralightTab& t) {
    t.context->runner.run({
        .build = [t]() -> std::optional<CommandText> {
            return RfCardCommand(kReadPage, PageHead(t));
        },
        .onPositive =
            [t](const Reply& reply) {
                if (RfCardSucceeded(reply)) {
                    if (const auto data = RfCardData(reply, kPageSize))
                        for (int i = 0; i < kPageSize; ++i)
                            t.data->setByte(i, static_cast<std::uint8_t>(data->at(i)));
                }
                RfResultBox(t.prompter(), QStringLiteral("读块数据"), reply);
            },
    });
}

void WritePage(const UltralightTab& t) {
    t.context->runner.run({
        .build = [t]() -> std::optional<CommandText> {
            for (int i = 0; i < kPageSize; ++i) {
                const QString cell = t.data->text(i);
                if (cell.size() == 2 && ParseHexByte(cell)) continue;
                t.prompter().warning(text::kWarningTitle, kIncompletePage);
                return std::nullopt;
            }
            const std::uint8_t page = SelectedIndex(t.page);
            if (page <= kLastSerialPage) {
                t.prompter().warning(text::kWarningTitle, kSerialPage);
                return std::nullopt;
            }
            if (page == kLockPage &&
                t.prompter().question(text::kWarningTitle, kLockQuestion,
                                      PromptButtons::OkCancel) != PromptAnswer::Ok)
                return std::nullopt;
            return RfCardCommand(kWritePage, PageHead(t) + t.data->bytes(0, kPageSize));
        },
        .onPositive =
            [t](const Reply& reply) {
                RfResultBox(t.prompter(), QStringLiteral("写块数据"), reply);
            },
    });
}

}  // namespace

QWidget* NewUltralightTab(RfPageControls& controls) {
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    const auto t = std::make_shared<UltralightTab>();
    t->context = controls.context;

    auto* dataFrame = new QGroupBox(QStringLiteral("射频卡数据区"));
    dataFrame->setObjectName(QStringLiteral("ULDataFrame"));
    auto* dataLayout = new QHBoxLayout(dataFrame);
    t->data = new ByteGrid(QStringLiteral("ULTextLIST"), kPageSize,
                           {.columnLabels = {QStringLiteral("00   01    02   03")}});
    dataLayout->addWidget(t->data);
    dataLayout->addStretch(1);
    layout->addWidget(dataFrame);

    auto* commandFrame = new QGroupBox(QStringLiteral("命令"));
    commandFrame->setObjectName(QStringLiteral("ULCommandFrame"));
    auto* commandLayout = new QVBoxLayout(commandFrame);
    controls.ultralightSerial = NewSerialDisplay("ULRFmessage");
    auto* serialRow = new QHBoxLayout;
    serialRow->addWidget(new QLabel(QStringLiteral("卡系列号")));
    serialRow->addWidget(controls.ultralightSerial);
    serialRow->addStretch(1);
    commandLayout->addLayout(serialRow);

    t->page = NewHexList("ULSecNumberCombo", 16, 4);
    auto* pageRow = new QHBoxLayout;
    pageRow->addWidget(new QLabel(QStringLiteral("扇区")));
    pageRow->addWidget(t->page);
    AddButton(pageRow, "ULCmdRread", QStringLiteral("读块数据"), *t->context,
              [t] { ReadPage(*t); });
    AddButton(pageRow, "ULCmdRwrite", QStringLiteral("写块数据"), *t->context,
              [t] { WritePage(*t); });
    pageRow->addStretch(1);
    commandLayout->addLayout(pageRow);
    layout->addWidget(commandFrame);
    layout->addWidget(NewUltralightWholeCardFrame(*controls.context, controls.ultralightSerial));
    layout->addStretch(1);
    return tab;
}

}  // namespace qrd
