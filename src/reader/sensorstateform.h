#pragma once

#include <QByteArray>
#include <QDialog>

namespace qrd {

// "检测各传感器状态信息": the twelve sensors of the last sensor reply, set once at opening.
class SensorStateForm final : public QDialog {
    Q_OBJECT
  public:
    // SensorSnapshot: PSS1..PSS10, KS1, KS2; missing bytes count as 0x00 (blank state).
    explicit SensorStateForm(const QByteArray& SensorSnapshot, QWidget* parent = nullptr);
};

}  // namespace qrd
