// The main window as it starts: only the page in front is built; another is built when the
// user first opens it, when a detected card brings it to the front, or when something names
// its controls (the sequences' own tests cover that).
#include <QCheckBox>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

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
