#pragma once

#include <QDialog>
#include <cstdint>

namespace qrd {

// "初始化选项": which initialisation the reader performs. ResetOption is 0 when cancelled.
class ResetOptionForm final : public QDialog {
    Q_OBJECT
  public:
    explicit ResetOptionForm(QWidget* parent = nullptr);
    std::uint8_t ResetOption() const { return resetOption_; }

  private:
    std::uint8_t resetOption_ = 0;
};

}  // namespace qrd
