#include "contactlesspage.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>
#include <memory>

#include "commandbuttons.h"
#include "lazytab.h"
#include "mifaretab.h"
#include "readermain.h"
#include "rfactivation.h"
#include "rfapdutab.h"
#include "rfpage.h"
#include "ultralighttab.h"

namespace qrd {

namespace {

QTabWidget* NewTabs(const char* objectName) {
    auto* tabs = new QTabWidget;
    tabs->setObjectName(QString::fromLatin1(objectName));
    return tabs;
}

}  // namespace

void AttachContactlessCards(ReaderMain& window) {
    using Page = ReaderMain::Page;
    const CommandContext& context = window.context();
    // Filled when the page is built; the handlers hold it from then on.
    const auto p = std::make_shared<RfPageControls>();
    p->context = &context;
    p->showPage = [w = &window] { w->showPage(Page::RfCard); };
    window.addPageBuilder(Page::RfCard, [p, &context](QVBoxLayout& layout) {
        p->order = new QComboBox;
        p->order->setObjectName(QStringLiteral("RFCardUPCombbox"));
        p->order->addItems(ActivationOrders());
        p->order->setCurrentIndex(0);
        auto* orderRow = new QHBoxLayout;
        orderRow->addWidget(new QLabel(QStringLiteral("激活顺序")));
        orderRow->addWidget(p->order);
        orderRow->addStretch(1);
        layout.addLayout(orderRow);

        auto* powerRow = new QHBoxLayout;
        layout.addLayout(powerRow);

        // The tabs behind the first are built when first opened, or when an activation is
        // about to fill their fields.
        p->mifareTabs = NewTabs("SSTab4");
        p->mifareTabs->addTab(NewMifareTab(*p), QStringLiteral("S50/S70"));
        AddLazyTab(
            *p->mifareTabs, [p] { return NewUltralightTab(*p); }, QStringLiteral("Ultralight"));
        p->cardTabs = NewTabs("SSTab3");
        p->cardTabs->addTab(p->mifareTabs, QStringLiteral("MIFARE"));
        AddLazyTab(
            *p->cardTabs, [p] { return NewTypeATab(*p); }, QStringLiteral("ISO/IEC 14443 TYPE A"));
        AddLazyTab(
            *p->cardTabs, [p] { return NewTypeBTab(*p); }, QStringLiteral("ISO/IEC 14443 TYPE B"));
        p->buildTabs = [tabs = p->cardTabs] { BuildLazyTabs(*tabs); };
        layout.addWidget(p->cardTabs, 1);

        AddButton(powerRow, "RFCardUPBtn", QStringLiteral("复位(激活)"), context,
                  [p] { ActivateRfCard(*p); });
        AddButton(powerRow, "RFCardStatusBtn", QStringLiteral("查卡状态"), context,
                  [p] { QueryRfCardState(*p); });
        AddCommandButtons(powerRow, {&kReleaseButton, 1}, context);
        powerRow->addStretch(1);
    });

    // The detection fills the page's fields, which it may be the first to need.
    AddButton(window.frameLayout(ReaderMain::Frame::CardType), "RFTestTypeCmd",
              QStringLiteral("测RF卡型"), context, [p, w = &window] {
                  w->buildPage(Page::RfCard);
                  DetectRfCardType(*p);
              });
}

}  // namespace qrd
