/*
 * Lays out one row per sensor, its name beside its state, in a dialog built once from a snapshot
 * of reply bytes. Byte i of the snapshot belongs to name i, so the name table must keep the order
 * of the bytes.
 */
#include "sensorstateform.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "namedwidgets.h"
#include "statustexts.h"

namespace qrd {

namespace {

constexpr const char* kSensorNames[kSensorCount] = {
    "红外传感器PSS1", "红外传感器PSS2",  "红外传感器PSS3", "红外传感器PSS4",
    "红外传感器PSS5", "红外传感器PSS6",  "红外传感器PSS7", "红外传感器PSS8",
    "红外传感器PSS9", "红外传感器PSS10", "红外传感器KS1",  "红外传感器KS2"};

}  // namespace

SensorStateForm::SensorStateForm(const QByteArray& SensorSnapshot, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("SensorStateForm"));
    setWindowTitle(QStringLiteral("检测各传感器状态信息"));
    auto* layout = new QGridLayout(this);
    for (int i = 0; i < kSensorCount; ++i) {
        layout->addWidget(new QLabel(QString::fromUtf8(kSensorNames[i])), i, 0);
        // A row past the end of the snapshot gets 0, which is not the character '0' (0x30), so
        // SensorStateText finds no entry and the label stays blank instead of reading Off.
        const auto value =
            i < SensorSnapshot.size() ? static_cast<std::uint8_t>(SensorSnapshot[i]) : 0;
        auto* state = new QLabel(SensorStateText(value));
        state->setObjectName(QStringLiteral("Label%1").arg(10 + i));
        state->setMinimumWidth(40);
        layout->addWidget(state, i, 1);
    }
    auto* ok = NewButton("Command1", QStringLiteral("确定"));
    ok->setDefault(true);
    layout->addWidget(ok, kSensorCount, 0, 1, 2, Qt::AlignCenter);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace qrd
