/*
 * Fills the main window's IC card page with a data grid and a row of card tabs, and adds the
 * button that detects the inserted card. AttachContactCards() registers a builder for the page and
 * creates the button; the two share one pointer to the tab row, which the builder sets. A click on
 * the button sends the detection command, and the card code in the reply selects both the tab to
 * show and the text to report. The page therefore has to be built before the row is used.
 */
#include "contactpage.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "bytegrid.h"
#include "commandbuttons.h"
#include "commandcontext.h"
#include "commands.h"
#include "contacttexts.h"
#include "cpucard.h"
#include "keyfilters.h"
#include "memorycards.h"
#include "namedwidgets.h"
#include "prompter.h"
#include "readermain.h"
#include "rowtabs.h"
#include "simcard.h"

namespace qrd {

namespace {

constexpr int kIcCells = 128;

// The click handlers hold c by reference, so the context has to outlive this tab.
QWidget* NewCpuSamTab(const CommandContext& c) {
    auto* tab = new QWidget;
    auto* layout = new QHBoxLayout(tab);
    AddButton(layout, "CPURUN", QStringLiteral("CPU 卡操作"), c, [&c] { OpenCpuCardWindow(c); });
    AddButton(layout, "SIMRUN", QStringLiteral("SAM 卡操作"), c, [&c] { OpenSamWindow(c); });
    layout->addStretch(1);
    return tab;
}

// The tabs of the AT88SC cards carry their fields and buttons, but nothing is attached to them:
// the reader offers no commands for these chips.
struct InertField {
    const char* label;
    const char* objectName;  // nullptr: a field without the hexadecimal filter
};

// Lays the fields out as label and box pairs, four pairs to a grid row. The lists are read during
// the call and not kept, so callers can pass them as braces.
QWidget* NewInertTab(std::initializer_list<InertField> fields,
                     std::initializer_list<const char*> buttons, bool buttonsEnabled) {
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    auto* grid = new QGridLayout;
    int row = 0;
    for (const InertField& f : fields) {
        auto* edit = new QLineEdit;
        edit->setMaxLength(2);
        // A name and the hexadecimal filter come together; a field without a name is held to two
        // characters but accepts any kind.
        if (f.objectName) {
            edit->setObjectName(QString::fromLatin1(f.objectName));
            InstallHexFilter(edit);
        }
        // Three wide letters plus a margin leave room for the two characters in whatever font is
        // set.
        edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("WWW")) + 8);
        // Each pair takes two columns: the field with index 5 lands in row 1, with its label in
        // column 2 and its box in column 3.
        grid->addWidget(new QLabel(QString::fromUtf8(f.label)), row / 4, (row % 4) * 2);
        grid->addWidget(edit, row / 4, (row % 4) * 2 + 1);
        ++row;
    }
    layout->addLayout(grid);
    auto* buttonRow = new QHBoxLayout;
    for (const char* caption : buttons) {
        auto* button = new QPushButton(QString::fromUtf8(caption));
        button->setEnabled(buttonsEnabled);
        buttonRow->addWidget(button);
    }
    buttonRow->addStretch(1);
    layout->addLayout(buttonRow);
    layout->addStretch(1);
    return tab;
}

QWidget* NewAt88sc102Tab() {
    return NewInertTab({{"密码", nullptr}, {"起始地址", nullptr}, {"长度", nullptr}},
                       {"复位(激活)", "校验密码", "更改密码", "读数据", "写数据", "擦除"}, false);
}

QWidget* NewAt88sc1604Tab() {
    return NewInertTab({{"密码", "ATC1604pass1"},
                        {"", "ATC1604pass2"},
                        {"起始地址", "ATC1604add1"},
                        {"", "ATC1604add2"},
                        {"长度", "ATC1604Long"},
                        {"模式", "ATC1604A6format"}},
                       {"复位(激活)", "校验密码", "更改密码", "读数据", "写数据", "擦除", "个人化"},
                       false);
}

// An empty caption still makes a label and keeps its column, so the boxes stay aligned. The first
// four fields fill row 0, and the eight from ATC1608Vri01 on fill rows 1 and 2.
QWidget* NewAt88sc1608Tab() {
    return NewInertTab({{"密码", "ATC1608pass1"},
                        {"", "ATC1608pass3"},
                        {"起始地址", "ATC1608Add"},
                        {"长度", "ATC1608Long"},
                        {"熔丝", "ATC1608Vri01"},
                        {"", "ATC1608Vri02"},
                        {"", "ATC1608Vri03"},
                        {"", "ATC1608Vri04"},
                        {"", "ATC1608Vri05"},
                        {"", "ATC1608Vri06"},
                        {"", "ATC1608Vri07"},
                        {"", "ATC1608Vri08"}},
                       {"复位(激活)", "校验密码", "更改密码", "读数据", "写数据", "熔丝"}, true);
}

// showTab brings the IC card page and the card's tab to the front.
void DetectContactCard(const CommandContext& c, const std::function<void(int tab)>& showTab) {
    // The request carries no data. showTab is copied into the handler, so it does not depend on
    // the caller's temporary.
    c.runner.run({
        .build = Fixed({cmd::kDetectType, cmd::detect::kContact, {}}),
        .onPositive =
            [&c, showTab](const Reply& reply) {
                // Only bytes the reply holds: a short reply matches no card.
                const DetectedContactCard card =
                    ContactCardFromCode(QString::fromLatin1(reply.textFrom(6).left(2)));
                // Tests whether a tab is present, not its value, so tab 0 counts too. Without one
                // the view stays as it is, and the text is still reported.
                if (card.tab) showTab(static_cast<int>(*card.tab));
                c.prompter.information(QStringLiteral("自动测IC卡型"),
                                       QStringLiteral("自动测IC卡型完成\r\n") + card.text);
            },
    });
}

}  // namespace

void AttachContactCards(ReaderMain& window) {
    using Page = ReaderMain::Page;
    const CommandContext& c = window.context();
    // Made with the page; the detection shows its card's tab there.
    const auto tabs = std::make_shared<RowTabs*>(nullptr);
    window.addPageBuilder(Page::IcCard, [&c, tabs](QVBoxLayout& page) {
        auto* dataFrame = new QGroupBox(QStringLiteral("IC卡数据区"));
        auto* dataLayout = new QVBoxLayout(dataFrame);
        // 128 cells in 16 columns make 8 rows, which is where the number of row labels comes from.
        auto* grid = new ByteGrid(QStringLiteral("ICText"), kIcCells,
                                  {.columnLabels = ByteGrid::HexLabels(16),
                                   .rowLabels = ByteGrid::HexLabels(kIcCells / 16),
                                   .twoCharacterLimit = true});
        dataLayout->addWidget(grid);
        page.addWidget(dataFrame);

        auto* row = new RowTabs(4);
        row->setObjectName(QStringLiteral("SSTab2"));
        // The SLE4442, SLE4428 and 24CXX tabs get the same grid, so they work on one common set of
        // cells.
        const IcCardArea area{&c, grid};
        // The order of these calls is part of the detection: its tab number goes unchanged to
        // setCurrentIndex(), so 1 has to be SLE4442 and 4 has to be 24CXX. A tab inserted in
        // between shifts those behind it.
        row->addTab(NewCpuSamTab(c), QStringLiteral("CPU/SAM"));
        row->addTab(NewSle4442Tab(area), QStringLiteral("SLE4442"));
        row->addTab(NewSle4428Tab(area), QStringLiteral("SLE4428"));
        row->addTab(NewAt88sc102Tab(), QStringLiteral("AT88SC102"));
        row->addTab(NewI2cTab(area), QStringLiteral("24CXX"));
        row->addTab(NewAt88sc1604Tab(), QStringLiteral("AT88SC1604"));
        row->addTab(NewAt88sc1608Tab(), QStringLiteral("AT88SC1608"));
        // An empty widget that still holds index 7 in the row.
        row->addTab(new QWidget, QStringLiteral("AT45D041"));
        page.addWidget(row, 1);
        *tabs = row;
    });

    ReaderMain* w = &window;
    AddButton(window.frameLayout(ReaderMain::Frame::CardType), "ICTestTypeCmd",
              QStringLiteral("测IC卡型"), c, [&c, tabs, w] {
                  DetectContactCard(c, [w, tabs](int tab) {
                      // Has to come before the tab is selected: the row pointer is null until the
                      // page's builder has run.
                      w->showPage(Page::IcCard);
                      (*tabs)->setCurrentIndex(tab);
                  });
              });
}

}  // namespace qrd
