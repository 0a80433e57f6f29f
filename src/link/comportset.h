#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QPushButton;
class QWidget;

namespace qrd {

class ReaderLink;

// The port settings dialog: opens the chosen port and proves with a logged probe that a
// QRD-640 answers there before it sets the link's port-open flag; a scan finds the port and
// speed by itself. Created afresh for each use.
class comportset : public QDialog {
    Q_OBJECT

  public:
    // keepLog: whether the main window's "保留记录" is ticked when the probe runs.
    comportset(ReaderLink& link, std::function<bool()> keepLog, QWidget* parent = nullptr);

    // The address the probes are sent to; 0 unless set.
    void setReaderAddress(std::uint8_t address) { address_ = address; }
    // Maps a port number to a device name; PortDeviceName unless replaced.
    void setDeviceNames(std::function<QString(int)> deviceName);

    // "COM1" .. "COM16" to 1 .. 16; the list offers only up to 15, but the scan may find a
    // reader on 16 and the user must be able to take it.
    static std::optional<int> PortNumberFromText(const QString& text);
    // The speed texts of the list, plus 115200 that may be typed.
    static std::optional<std::int32_t> BaudFromText(const QString& text);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void confirm();
    void scan();
    void toggleScanArea();
    void centreOnScreen();
    void showDevice();

    ReaderLink& link_;
    std::function<bool()> keepLog_;
    std::function<QString(int)> deviceName_;
    std::uint8_t address_ = 0;

    QComboBox* portCombo_ = nullptr;
    QComboBox* baudCombo_ = nullptr;
    QLabel* deviceLabel_ = nullptr;
    QLabel* autoLabel_ = nullptr;
    QWidget* scanArea_ = nullptr;
    QLabel* scanStatus_ = nullptr;
};

// "关闭串口": lowers RTS and DTR and closes the port if it is open, ignoring failures; the
// port-open flag is cleared in every case.
void ClosePort(ReaderLink& link);

}  // namespace qrd
