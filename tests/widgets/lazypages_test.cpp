// The main window as it starts: only the page in front is built; another is built when the
// user first opens it, when a detected card brings it to the front, or when something names
// its controls (the sequences' own tests cover that). The same holds for the tabs of the RF
// card page behind its first.
#include <QCheckBox>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

#include "contactlesspage.h"
#include "mainwindowfixture.h"

using namespace qrd;
using namespace qrd::test;

namespace {

class FreshWindowTest : public MainWindowTest {
  protected:
    FreshWindowTest() : MainWindowTest(Pages::BuiltWhenShown) {}

    // Null where the control's page has not been built.
    QWidget* named(const char* name) const {
        return window->findChild<QWidget*>(QString::fromLatin1(name));
    }

    void clickTab(ReaderMain::Page page) {
        QTabBar* bar = find<QTabWidget>("SSTab1")->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(int(page)).center());
    }
};

TEST_F(FreshWindowTest, APageIsBuiltWhenTheUserFirstOpensItAndShowsAtOnce) {
    ASSERT_NE(named("RFCardUPBtn"), nullptr);
    EXPECT_TRUE(named("RFCardUPBtn")->isVisible());
    const struct {
        ReaderMain::Page page;
        const char* control;
    } cases[] = {
        {ReaderMain::Page::IcCard, "SSTab2"},
        {ReaderMain::Page::Extended, "IRLifeReadCMD"},
        {ReaderMain::Page::Monitor, "ClearSDTDText"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        EXPECT_FALSE(window->pageBuilt(c.page));
        EXPECT_EQ(named(c.control), nullptr);
        clickTab(c.page);
        ASSERT_TRUE(window->pageBuilt(c.page));
        QWidget* control = named(c.control);
        ASSERT_NE(control, nullptr);
        // Shown with the page, not from a later turn of the event loop.
        EXPECT_TRUE(control->isVisible());
    }
    // Back to a page built before: nothing is built twice.
    clickTab(ReaderMain::Page::RfCard);
    EXPECT_EQ(window->findChildren<QWidget*>(QStringLiteral("RFCardUPBtn")).size(), 1);
}

TEST_F(FreshWindowTest, MaintenanceButtonsOnAPageBuiltLaterFollowServiceMode) {
    for (const bool serviceMode : {true, false}) {
        SCOPED_TRACE(serviceMode);
        window = std::make_unique<ReaderMain>(port, clock, prompter);
        AttachReaderControls(*window);
        window->show();
        window->setServiceMode(serviceMode);
        clickTab(ReaderMain::Page::Extended);
        for (const char* name : {"EECmd", "TypeWritesn", "IRLifeFormatCMD"}) {
            ASSERT_NE(named(name), nullptr) << name;
            EXPECT_EQ(named(name)->isVisible(), serviceMode) << name;
        }
        window->setServiceMode(!serviceMode);
        EXPECT_EQ(named("EECmd")->isVisible(), !serviceMode);
    }
}

TEST_F(FreshWindowTest, ADetectedContactCardBuildsItsPageAndShowsItsTab) {
    sim("card ic");
    sim("iccard sle4442");
    click("ICTestTypeCmd");
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_TRUE(prompter.prompts[0].text.endsWith(QStringLiteral("SLE4442 Card")));
    EXPECT_EQ(find<QTabWidget>("SSTab1")->currentIndex(), int(ReaderMain::Page::IcCard));
    auto* cardTabs = named("SSTab2");
    ASSERT_NE(cardTabs, nullptr);
    EXPECT_TRUE(named("SL4442Pass")->isVisible());
}

TEST_F(FreshWindowTest, AnRfTabIsBuiltWhenTheUserFirstOpensItAndShowsAtOnce) {
    auto* cardTabs = find<QTabWidget>("SSTab3");
    ASSERT_NE(cardTabs, nullptr);
    for (const char* later : {"ULRFmessage", "CPURFTypeAmessage", "ATRTypeBText"})
        EXPECT_EQ(named(later), nullptr) << later;
    QTabBar* bar = cardTabs->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(2).center());
    ASSERT_EQ(cardTabs->currentIndex(), 2);
    ASSERT_NE(named("ATRTypeBText"), nullptr);
    EXPECT_TRUE(named("ATRTypeBText")->isVisible());
    EXPECT_EQ(named("CPURFTypeAmessage"), nullptr);
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
    EXPECT_EQ(window->findChildren<QWidget*>(QStringLiteral("ATRTypeBText")).size(), 1);
}

// An activation fills the fields of the card's tab, and clears those of the others, before
// the user has opened any of them.
TEST_F(FreshWindowTest, AnActivationFillsTheFieldsOfTabsNotYetOpened) {
    const struct {
        const char* card;
        const char* uid;
        const char* field;
        const char* tabs;
        int tab;
    } cases[] = {
        {"typea", "0A0B0C0D", "CPURFTypeAmessage", "SSTab3", 1},
        {"ultralight", "04112233445566", "ULRFmessage", "SSTab4", 1},
        {"typeb", nullptr, "ATRTypeBText", "SSTab3", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.card);
        window = std::make_unique<ReaderMain>(port, clock, prompter);
        AttachContactlessCards(*window);
        window->session().link().setPortOpen(true);
        window->show();
        sim("card rf");
        sim(std::string("rfcard ") + c.card);
        if (c.uid) sim(std::string("rfcard uid ") + c.uid);
        ASSERT_EQ(named(c.field), nullptr);
        prompter.prompts.clear();
        click("RFCardUPBtn");
        ASSERT_EQ(prompter.prompts.size(), 1u);
        EXPECT_EQ(prompter.prompts[0].icon, PromptIcon::Information);
        auto* field = named(c.field);
        ASSERT_NE(field, nullptr);
        EXPECT_TRUE(field->isVisible());
        EXPECT_EQ(find<QTabWidget>(c.tabs)->currentIndex(), c.tab);
        QString shown = field->property("text").toString();
        EXPECT_FALSE(shown.isEmpty());
        if (c.uid) {
            EXPECT_EQ(shown.remove(u' '), QString::fromLatin1(c.uid));
        }
    }
}

TEST_F(FreshWindowTest, TheLogTakesEveryExchangeBeforeItsPageIsFirstShown) {
    click("CardStatusBtn");
    const QString cardStatus = log();
    ASSERT_TRUE(cardStatus.startsWith(QStringLiteral("SD: ")));
    click("SensorStatusBtn");
    const QString sensorStatus = log();
    // "保留记录" starts unticked, built or not: the log holds the last command only.
    ASSERT_TRUE(sensorStatus.startsWith(QStringLiteral("SD: ")));
    EXPECT_FALSE(sensorStatus.contains(cardStatus));

    clickTab(ReaderMain::Page::Monitor);
    EXPECT_EQ(window->logView().toPlainText(), QString(sensorStatus).remove(u'\r'));
    auto* keep = find<QCheckBox>("CheckRecord");
    QTest::mouseClick(keep, Qt::LeftButton, {}, QPoint(5, keep->height() / 2));
    ASSERT_TRUE(keep->isChecked());
    click("CardStatusBtn");
    EXPECT_EQ(log(), sensorStatus + cardStatus);
}

}  // namespace
