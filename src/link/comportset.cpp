/*
 * Lets the user choose a serial port and baud rate, and marks the link open only after a reader
 * has answered on them. Confirming parses both fields, opens the device, probes it and then sets
 * the link's label and open flag; a failure at any step leaves the flag down and the dialog on
 * screen. The foldable scan searches for a reader and, when it finds one, only fills in the
 * fields, so the user still has to confirm. ClosePort ends a connection from outside the dialog.
 */
#include "comportset.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "linktexts.h"
#include "portnames.h"
#include "probe.h"
#include "prompter.h"
#include "readerlink.h"
#include "serialport.h"
#include "typedlist.h"
#include "waitcursor.h"

namespace qrd {

namespace {

// Part of the text that BaudFromText compares, so a rate typed without it is not recognised.
const QString kBaudSuffix = QStringLiteral("位/秒");
// COM1 to COM15 are listed; COM16 is accepted too, but has to be typed.
constexpr int kListedPorts = 15;
constexpr int kHighestPort = 16;
// BaudFromText tests this rate separately from kScanBauds, so accepting it does not add it to the
// list or to the rates scanned.
constexpr std::int32_t kTypedOnlyBaud = 115200;

// The first caption comes with typographic quotes; the ones the toggle sets use plain quotes.
const QString kExpandInitial = QStringLiteral("‘自动扫描’展开-->>");
// Each caption names what the next click will do, not the present state.
const QString kExpand = QStringLiteral("'自动扫描'展开-->>");
const QString kCollapse = QStringLiteral("'自动扫描'折叠<<--");

const QString kProbeFailed = QStringLiteral(
    "通信错误！\r\n可能造成的原因:\r\n1):通信设置错\r\n2):机型选取错误\r\n3):通信线连结错误\r\n"
    "4):机器未上电");

// Builds the list entries and also the strings BaudFromText compares with, so the two cannot drift
// apart: 9600 gives "9600位/秒".
QString BaudText(std::int32_t baud) {
    return QString::number(baud) + kBaudSuffix;
}

}  // namespace

// Builds the dialog with the scan area folded. The default device lookup is in place before
// showDevice() runs at the end, which calls it.
comportset::comportset(ReaderLink& link, std::function<bool()> keepLog, QWidget* parent)
    : QDialog(parent),
      link_(link),
      keepLog_(std::move(keepLog)),
      deviceName_([](int n) { return PortDeviceName(n); }) {
    setObjectName(QStringLiteral("comportset"));
    setWindowTitle(QStringLiteral("串口设置"));
    // With only the title hint given, the title bar has no close button; the dialog is left
    // through its own buttons or Escape.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    auto* portLabel = new QLabel(QStringLiteral("串口"), this);
    portLabel->setObjectName(QStringLiteral("Label3"));
    portCombo_ = new QComboBox(this);
    portCombo_->setObjectName(QStringLiteral("PortCombo"));
    MakeTypedList(portCombo_);
    for (int n = 1; n <= kListedPorts; ++n) portCombo_->addItem(QStringLiteral("COM%1").arg(n));
    portCombo_->setCurrentIndex(0);

    deviceLabel_ = new QLabel(this);
    deviceLabel_->setObjectName(QStringLiteral("PortDeviceLabel"));
    QFont small = deviceLabel_->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    deviceLabel_->setFont(small);

    auto* baudLabel = new QLabel(QStringLiteral("波特率"), this);
    baudLabel->setObjectName(QStringLiteral("Label2"));
    baudCombo_ = new QComboBox(this);
    baudCombo_->setObjectName(QStringLiteral("BaudCombo"));
    MakeTypedList(baudCombo_);
    for (const std::int32_t baud : kScanBauds) baudCombo_->addItem(BaudText(baud));
    baudCombo_->setCurrentIndex(0);

    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("Command1"));
    // Auto-default is off for all three buttons, so Enter pressed in a field does not set off one
    // of them.
    ok->setAutoDefault(false);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("Command2"));
    cancel->setAutoDefault(false);

    autoLabel_ = new QLabel(kExpandInitial, this);
    autoLabel_->setObjectName(QStringLiteral("AutoLabel"));
    autoLabel_->setCursor(Qt::PointingHandCursor);
    // A QLabel has no clicked signal; eventFilter() picks up the mouse instead.
    autoLabel_->installEventFilter(this);

    scanArea_ = new QWidget(this);
    auto* scanButton = new QPushButton(QStringLiteral("自动扫描"), scanArea_);
    scanButton->setObjectName(QStringLiteral("Command3"));
    scanButton->setAutoDefault(false);
    scanStatus_ = new QLabel(scanArea_);
    scanStatus_->setObjectName(QStringLiteral("Label1"));
    auto* scanLayout = new QVBoxLayout(scanArea_);
    scanLayout->setContentsMargins(0, 0, 0, 0);
    scanLayout->addWidget(scanButton, 0, Qt::AlignLeft);
    scanLayout->addWidget(scanStatus_);
    scanArea_->hide();

    auto* fields = new QGridLayout;
    fields->addWidget(portLabel, 0, 0);
    fields->addWidget(portCombo_, 0, 1);
    fields->addWidget(deviceLabel_, 1, 1);
    fields->addWidget(baudLabel, 2, 0);
    fields->addWidget(baudCombo_, 2, 1);
    fields->setColumnMinimumWidth(1, 180);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    // Ties the dialog's size to the layout's hint, so that it grows and shrinks as the scan area
    // is shown and hidden.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    layout->addWidget(autoLabel_);
    layout->addWidget(scanArea_);

    connect(ok, &QPushButton::clicked, this, &comportset::confirm);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(scanButton, &QPushButton::clicked, this, &comportset::scan);
    connect(portCombo_, &QComboBox::currentTextChanged, this, &comportset::showDevice);
    // The first port was selected before the signal was connected, so its device has to be shown
    // by hand.
    showDevice();
}

// The lookup serves confirm() and scan() as well as the label. It must hold a callable function,
// since it is called at once without a check.
void comportset::setDeviceNames(std::function<QString(int)> deviceName) {
    deviceName_ = std::move(deviceName);
    showDevice();
}

// The match is exact: "COM16" gives 16, while "COM17", "com3" and "COM03" give nullopt.
std::optional<int> comportset::PortNumberFromText(const QString& text) {
    for (int n = 1; n <= kHighestPort; ++n)
        if (text == QStringLiteral("COM%1").arg(n)) return n;
    return std::nullopt;
}

std::optional<std::int32_t> comportset::BaudFromText(const QString& text) {
    for (const std::int32_t baud : kScanBauds)
        if (text == BaudText(baud)) return baud;
    if (text == BaudText(kTypedOnlyBaud)) return kTypedOnlyBaud;
    return std::nullopt;
}

// The flag goes down before anything is checked, so every early return leaves the link marked
// closed, even if it was open when the dialog appeared.
void comportset::confirm() {
    link_.setPortOpen(false);
    Prompter& prompter = link_.prompter();
    SerialPort& port = link_.port();

    const std::optional<int> portNumber = PortNumberFromText(portCombo_->currentText());
    if (!portNumber) {
        prompter.warning(text::kWarningTitle, QStringLiteral("无效的串口！"));
        portCombo_->setFocus();
        return;
    }
    const std::optional<std::int32_t> baud = BaudFromText(baudCombo_->currentText());
    if (!baud) {
        prompter.warning(text::kWarningTitle, QStringLiteral("无效的波特率设置！"));
        baudCombo_->setFocus();
        return;
    }

    // The link has one SerialPort, reused for each attempt, so an earlier connection ends before
    // the new device is opened.
    if (port.isOpen()) port.close();
    const QString device = deviceName_(*portNumber);
    // An empty name means the number has no device behind it; it is reported as a missing port
    // without trying to open anything.
    const OpenOutcome opened =
        device.isEmpty() ? OpenOutcome{OpenResult::NoSuchPort, {}} : port.open(device, *baud);
    switch (opened.result) {
        case OpenResult::Ok:
            break;
        case OpenResult::NoSuchPort:
            prompter.warning(text::kWarningTitle,
                             QStringLiteral("无效的串口选择,请选取有效串口！"));
            return;
        case OpenResult::InUse:
            prompter.warning(text::kWarningTitle,
                             QStringLiteral("该串口己被其它设备占用,请选择其它串口！"));
            return;
        case OpenResult::OtherFailure:
            // Saying nothing here would leave the user guessing why the port stays shut.
            prompter.warning(text::kWarningTitle, QStringLiteral("无法打开串口：") + opened.reason);
            return;
    }

    ProbeAnswer answer = ProbeAnswer::Error;
    {
        // The inner block ends the wait cursor before a warning can appear.
        const WaitCursor busy;
        // `keepLog_` may be empty, which counts as false; otherwise it is asked at each probe, so
        // the current choice applies.
        answer = IRUnitIfOk(link_, address_, keepLog_ && keepLog_());
    }
    // An opened port proves nothing about what is connected to it. Without an answer it is closed
    // again, so the device is not held while the user picks another.
    if (answer == ProbeAnswer::Error) {
        prompter.warning(QStringLiteral("警告！"), kProbeFailed);
        if (port.isOpen()) port.close();
        return;
    }
    // Label and flag are set before accept(), so the link is ready for use by the time the dialog
    // reports success.
    link_.setPortLabel(portCombo_->currentText());
    link_.setPortOpen(true);
    accept();
}

// Runs in the window's own thread and returns when the search is over. It uses the link's port and
// the same device lookup as confirm(), so a replaced lookup applies here too.
void comportset::scan() {
    scanStatus_->setText(QStringLiteral("请稍候，正在扫描......"));
    // The scan blocks the window; paint the notice before it starts.
    scanStatus_->repaint();

    std::optional<ScanHit> hit;
    {
        const WaitCursor busy;
        hit = ScanForReader(link_.port(), link_.clock(), address_, deviceName_);
    }
    if (!hit) {
        scanStatus_->setText(QStringLiteral("没有找到QRD-640"));
        // The scan closed whatever port was proven before; a flag left set would send the next
        // command into a closed port and blame the user's data.
        link_.setPortOpen(false);
        return;
    }
    scanStatus_->setText(
        QStringLiteral("找到QRD-640在 COM%1波特率为：%2").arg(hit->portNumber).arg(hit->baud));
    // Changing the port text also fires currentTextChanged, which refreshes the device label. Both
    // texts are written in the form the two parsers accept, so confirm() can read them back.
    portCombo_->setEditText(QStringLiteral("COM%1").arg(hit->portNumber));
    baudCombo_->setEditText(BaudText(hit->baud));
}

void comportset::toggleScanArea() {
    // isHidden() reports the widget's own hidden state, whereas isVisible() would also depend on
    // whether the dialog is on screen.
    const bool expand = scanArea_->isHidden();
    scanArea_->setVisible(expand);
    autoLabel_->setText(expand ? kCollapse : kExpand);
    centreOnScreen();
}

// Called on showing and after each fold, since both can change the size. On an available area of
// 1920 by 1080 at the origin, a 300 by 200 frame lands with its corner at (810, 440).
void comportset::centreOnScreen() {
    // Pending layout changes are applied first; otherwise the frame would be centred by the size
    // it had before the fold.
    if (layout()) layout()->activate();
    adjustSize();
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    // The frame includes the title bar, and move() places the frame's corner too, so the window is
    // centred as a whole.
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}

// Follows the port text as it is typed: nothing for text that is no valid port, a notice for a
// port without a device, otherwise the device's name.
void comportset::showDevice() {
    const std::optional<int> n = PortNumberFromText(portCombo_->currentText());
    if (!n) {
        deviceLabel_->clear();
        return;
    }
    const QString device = deviceName_(*n);
    deviceLabel_->setText(device.isEmpty() ? QStringLiteral("未找到设备")
                                           : QStringLiteral("→ ") + device);
}

bool comportset::eventFilter(QObject* watched, QEvent* event) {
    // Acts on release of the left button and consumes that event; everything else takes the base
    // class's path.
    if (watched == autoLabel_ && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        toggleScanArea();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void comportset::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    centreOnScreen();
}

// The control lines are lowered while the port is still open, as they cannot be set afterwards.
// The flag is cleared even when the port was already closed, so calling this twice does no harm.
void ClosePort(ReaderLink& link) {
    SerialPort& port = link.port();
    if (port.isOpen()) {
        port.setRts(false);
        port.setDtr(false);
        port.close();
    }
    link.setPortOpen(false);
}

}  // namespace qrd
