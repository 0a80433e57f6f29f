#pragma once

#include <QByteArray>
#include <QDialog>
#include <QString>

class QLineEdit;

namespace qrd {

// "卡机配置信息": the reader's configuration in eight lines, decoded once at opening.
// Value labels: ConfigValue0 .. ConfigValue7.
class ConfigForm final : public QDialog {
    Q_OBJECT
  public:
    // ConfigSnapshot: the ten configuration bytes of the last reply; missing bytes count as 0x00.
    explicit ConfigForm(const QByteArray& ConfigSnapshot, QWidget* parent = nullptr);
};

// "读卡机序列号": the serial number read last, in a read-only field (Text1).
class ReadSn final : public QDialog {
    Q_OBJECT
  public:
    // SerialText is shown without its leading and trailing blanks.
    explicit ReadSn(const QString& SerialText, QWidget* parent = nullptr);
};

// "写卡机序列号": asks for a new serial number (field Text1, at most 18 characters).
class WriteSn final : public QDialog {
    Q_OBJECT
  public:
    explicit WriteSn(QWidget* parent = nullptr);

    // The text confirmed with "确定"; empty after "取消" or while the dialog is open.
    QString NewSerialText() const { return newSerialText_; }
    bool NewSerialConfirmed() const { return newSerialConfirmed_; }

    static constexpr int kMaxSerialLength = 18;

  private:
    QString newSerialText_;
    bool newSerialConfirmed_ = false;
};

}  // namespace qrd
