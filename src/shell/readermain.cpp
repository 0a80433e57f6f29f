#include "readermain.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

#include "commandbuttons.h"
#include "comportset.h"
#include "lazytab.h"
#include "logview.h"
#include "namedwidgets.h"
#include "prompter.h"
#include "serialport.h"
#include "tracewindow.h"

namespace qrd {

namespace {

const QString kCaption = QStringLiteral("QRDTOOL_V1.0_CN");

struct FrameEntry {
    ReaderMain::Frame id;
    const char* caption;
};

// In the order of ReaderMain::Frame.
constexpr FrameEntry kFrames[] = {
    {ReaderMain::Frame::ResetStatus, "复位/状态"},
    {ReaderMain::Frame::CardType, "自动测ID/RF卡操作"},
    {ReaderMain::Frame::FrontEntry, "设置前端进卡"},
    {ReaderMain::Frame::CardMove, "卡移动操作"},
    {ReaderMain::Frame::TestWindow, "命令行/测试窗口"},
};

struct PageEntry {
    ReaderMain::Page id;
    const char* caption;
    const char* area;  // the name of the page's scroll area
};

// In the order of ReaderMain::Page.
constexpr PageEntry kPages[] = {
    {ReaderMain::Page::RfCard, "RF卡", "RfCardArea"},
    {ReaderMain::Page::IcCard, "IC 卡", "IcCardArea"},
    {ReaderMain::Page::Extended, "扩展功能", "ExtendedArea"},
    {ReaderMain::Page::Monitor, "通讯监视器", "MonitorArea"},
};

// A scroll area that asks for all the room its contents want, so that the window opens at the
// size it always had, yet can be made smaller than that: a 1366x768 laptop has about 700
// pixels below its title bar and panel, and the window wants more. Where there is less room,
// the contents scroll instead of falling off the screen.
class RoomyScrollArea final : public QScrollArea {
  public:
    // Across: scrolls both ways. Down: keeps the contents' width (beside the scroll bar once it
    // shows) and scrolls up and down only.
    enum class Scroll { Across, Down };

    RoomyScrollArea(const QString& objectName, QWidget* contents, Scroll scroll = Scroll::Across)
        : scroll_(scroll) {
        setObjectName(objectName);
        setWidget(contents);
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        if (scroll_ == Scroll::Down) {
            setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            // Qt shows and hides the bar's container, not the bar.
            verticalScrollBar()->parentWidget()->installEventFilter(this);
        }
    }
    QSize sizeHint() const override {
        return widget()->sizeHint().expandedTo(widget()->minimumSizeHint()) + QSize(barWidth(), 0);
    }
    QSize minimumSizeHint() const override {
        QSize least = QScrollArea::minimumSizeHint();
        if (scroll_ == Scroll::Down)
            least.setWidth(widget()->minimumSizeHint().width() + barWidth());
        return least;
    }

  protected:
    // The contents grow after the area is made (the feature folders add their buttons later);
    // QScrollArea only updates its scroll bars then, and the window would keep the old hint.
    bool viewportEvent(QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) updateGeometry();
        return QScrollArea::viewportEvent(event);
    }
    bool event(QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) updateGeometry();
        return QScrollArea::event(event);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == verticalScrollBar()->parentWidget() &&
            (event->type() == QEvent::Show || event->type() == QEvent::Hide))
            updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }

  private:
    int barWidth() const {
        const QScrollBar* bar = verticalScrollBar();
        return scroll_ == Scroll::Down && bar->isVisibleTo(this) ? bar->sizeHint().width() : 0;
    }

    Scroll scroll_;
};

}  // namespace

ReaderMain::ReaderMain(SerialPort& port, Clock& clock, Prompter& prompter, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("ReaderMain"));
    setWindowTitle(kCaption);

    tabs_ = new QTabWidget;
    tabs_->setObjectName(QStringLiteral("SSTab1"));
    for (const auto& entry : kPages) {
        QWidget* page = new QWidget;
        pages_.push_back(page);
        pageLayouts_.push_back(new QVBoxLayout(page));
        tabs_->addTab(new RoomyScrollArea(QString::fromLatin1(entry.area), page),
                      QString::fromUtf8(entry.caption));
    }
    pageBuilders_.resize(pages_.size());
    pageBuilt_.resize(pages_.size(), false);
    // The page is on its way to the front: it may not be built yet.
    connect(tabs_, &QTabWidget::currentChanged, this,
            [this](int index) { buildPage(static_cast<Page>(index)); });

    // Every exchange writes to the log from the start; the page it shows on may come later.
    log_ = new LogView(page(Page::Monitor));
    session_ = std::make_unique<ReaderSession>(port, clock, *log_, prompter);
    runner_ = std::make_unique<CommandRunner>(*session_);
    runner_->setRepaint([this] { repaint(); });
    context_.reset(
        new CommandContext{*runner_, runner_->prompter(), *log_, this, serviceControls_});
    session_->setAddressSource([this] { return readerAddress(); });

    addPageBuilder(Page::Monitor, [this](QVBoxLayout& layout) { buildMonitorPage(layout); });
    // Unticked until the page is built, as the box starts.
    session_->setKeepLogSource([this] { return keepLog_ && keepLog_->isChecked(); });

    auto* column = new RoomyScrollArea(QStringLiteral("LeftColumnArea"), buildLeftColumn(),
                                       RoomyScrollArea::Scroll::Down);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(column);
    layout->addWidget(tabs_, 1);

    auto* toggle = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+M")), this);
    toggle->setContext(Qt::WindowShortcut);
    connect(toggle, &QShortcut::activated, this, [this] { setServiceMode(!serviceMode()); });
    auto* trace = new QShortcut(QKeySequence(QStringLiteral("Ctrl+T")), this);
    trace->setContext(Qt::WindowShortcut);
    connect(trace, &QShortcut::activated, this, [this] { openTraceWindow(); });
}

ReaderMain::~ReaderMain() {
    // The tabs go with the children, after this window's members: no page is built then.
    disconnect(tabs_, nullptr, this, nullptr);
    // The window shows the session's trace, which goes before the children do.
    delete traceWindow_;
}

QWidget* ReaderMain::buildLeftColumn() {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* addressRow = new QHBoxLayout;
    addressRow->addWidget(new QLabel(QStringLiteral("卡机地址:")));
    address_ = new QComboBox;
    address_->setObjectName(QStringLiteral("cmbAddress640"));
    for (int i = 0; i < 16; ++i) address_->addItem(QString::number(i, 16).toUpper());
    address_->setCurrentIndex(0);
    addressRow->addWidget(address_);
    layout->addLayout(addressRow);

    auto* portFrame = new QGroupBox(QStringLiteral("串口设置"));
    auto* portLayout = new QVBoxLayout(portFrame);
    auto* open = NewButton("IROpencom", QStringLiteral("设置串口"));
    auto* close = NewButton("IRCLOSECOM", QStringLiteral("关闭串口"));
    portLayout->addWidget(open);
    portLayout->addWidget(close);
    layout->addWidget(portFrame);
    OnClick(open, *context_, [this] { openPortSettings(); });
    OnClick(close, *context_, [this] { closePort(); });

    for (const auto& entry : kFrames) {
        auto* box = new QGroupBox(QString::fromUtf8(entry.caption));
        frameLayouts_.push_back(new QVBoxLayout(box));
        layout->addWidget(box);
    }

    serviceLabel_ = new QLabel(QStringLiteral("维护模式"));
    serviceLabel_->setObjectName(QStringLiteral("ServiceModeLabel"));
    serviceLabel_->setStyleSheet(QStringLiteral("color: #b00000; font-weight: bold;"));
    serviceLabel_->setAlignment(Qt::AlignCenter);
    serviceLabel_->hide();
    layout->addWidget(serviceLabel_);

    layout->addStretch(1);
    auto* exit = NewButton("EXITGRM", QStringLiteral("退出"));
    layout->addWidget(exit);
    OnClick(exit, *context_, [this] { exitProgram(); });
    return column;
}

void ReaderMain::buildMonitorPage(QVBoxLayout& layout) {
    layout.addWidget(log_, 1);
    auto* row = new QHBoxLayout;
    keepLog_ = new QCheckBox(QStringLiteral("保留记录"));
    keepLog_->setObjectName(QStringLiteral("CheckRecord"));
    auto* clear = NewButton("ClearSDTDText", QStringLiteral("清除记录"));
    auto* save = NewButton("SaveSDTDText", QStringLiteral("保存到文件"));
    auto* trace = NewButton("TraceSDTDText", QStringLiteral("通讯跟踪"));
    row->addWidget(keepLog_);
    row->addStretch(1);
    row->addWidget(clear);
    row->addWidget(save);
    row->addWidget(trace);
    layout.addLayout(row);
    OnClick(clear, *context_, [this] { log_->clear(); });
    OnClick(save, *context_, [this] { SaveLogToFile(context_->prompter, log_->text()); });
    OnClick(trace, *context_, [this] { openTraceWindow(); });
}

void ReaderMain::openTraceWindow() {
    // Not modal: it stays open beside the main window while the technician works.
    if (!traceWindow_) traceWindow_ = new TraceWindow(session_->trace(), context_->prompter, this);
    traceWindow_->show();
    traceWindow_->raise();
    traceWindow_->activateWindow();
}

QVBoxLayout* ReaderMain::frameLayout(Frame frame) const {
    return frameLayouts_.at(static_cast<std::size_t>(frame));
}

void ReaderMain::addPageBuilder(Page page, std::function<void(QVBoxLayout& layout)> build) {
    const auto index = static_cast<std::size_t>(page);
    if (!pageBuilt_.at(index)) pageBuilders_.at(index).push_back(std::move(build));
}

void ReaderMain::buildPage(Page page) {
    const auto index = static_cast<std::size_t>(page);
    if (index >= pageBuilt_.size() || pageBuilt_[index]) return;
    pageBuilt_[index] = true;
    // Taken out first: a builder may ask for its own page again.
    const auto builders = std::move(pageBuilders_[index]);
    pageBuilders_[index].clear();
    QWidget* contents = pages_[index];
    for (const auto& build : builders) build(*pageLayouts_[index]);
    // A widget added to a shown parent would only show from the event loop, after a paint of
    // the empty page; show it now, unless it was hidden on purpose (service controls).
    if (contents->isVisible()) {
        for (QWidget* child : contents->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!child->testAttribute(Qt::WA_WState_ExplicitShowHide) || !child->isHidden())
                child->show();
    }
    // The scroll area asks its contents for their size again (see RoomyScrollArea).
    if (QWidget* area = tabs_->widget(static_cast<int>(index))) area->updateGeometry();
}

void ReaderMain::buildAllPages() {
    for (std::size_t i = 0; i < pages_.size(); ++i) buildPage(static_cast<Page>(i));
    BuildLazyTabs(*this);
}

bool ReaderMain::pageBuilt(Page page) const {
    return pageBuilt_.at(static_cast<std::size_t>(page));
}

QWidget* ReaderMain::page(Page page) const {
    return pages_.at(static_cast<std::size_t>(page));
}

void ReaderMain::showPage(Page page) {
    buildPage(page);
    tabs_->setCurrentIndex(static_cast<int>(page));
}

void ReaderMain::setVisible(bool visible) {
    // Built before the window shows, so that its first paint has it and its size counts.
    if (visible) buildPage(static_cast<Page>(tabs_->currentIndex()));
    QWidget::setVisible(visible);
}

void ReaderMain::setServiceMode(bool on) {
    serviceControls_.show(on);
    // The caption stays the program's own; the red label is the sign of the mode.
    serviceLabel_->setVisible(on);
    emit serviceModeChanged(on);
}

std::uint8_t ReaderMain::readerAddress() const {
    return ParseReaderAddress(address_->currentText()).value_or(0);
}

void ReaderMain::openPortSettings() {
    comportset dialog(
        session_->link(), [this] { return session_->keepLog(); }, this);
    dialog.setReaderAddress(readerAddress());
    session_->prompter().execDialog(dialog);
}

void ReaderMain::closePort() {
    ClosePort(session_->link());
}

void ReaderMain::exitProgram() {
    close();
    QApplication::closeAllWindows();
    QApplication::quit();
}

void ReaderMain::closeEvent(QCloseEvent* event) {
    if (traceWindow_) traceWindow_->close();
    // Closing can fail on a vanished adapter; the program ends all the same.
    session_->port().close();
    session_->link().setPortOpen(false);
    event->accept();
}

void ReaderMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (centred_) return;
    centred_ = true;
    // The pages' contents were added after their scroll areas were made: ask them again, so
    // that the window opens at the size its contents want, or the screen's if that is less.
    for (QScrollArea* area : findChildren<QScrollArea*>()) area->updateGeometry();
    layout()->activate();
    QSize size = sizeHint();
    if (const QScreen* screen = this->screen()) {
        const QRect available = screen->availableGeometry();
        size = size.boundedTo(available.size());
        resize(size);
        move(available.center() - rect().center());
    } else {
        resize(size);
    }
}

}  // namespace qrd
