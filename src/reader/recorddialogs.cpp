/*
 * Builds three small modal-style dialogs around the reader's stored records: one shows the decoded
 * configuration, one shows a serial number and one asks for a new one. The two display dialogs
 * take their data in the constructor and keep nothing for the caller. The input dialog stores its
 * answer in two members, which the caller reads after the dialog has closed.
 */
#include "recorddialogs.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "configtexts.h"
#include "namedwidgets.h"

namespace qrd {

namespace {

// CustomizeWindowHint switches off the default window decorations, and the title hint brings back
// the title bar alone. Without it the platform would add its close box.
constexpr Qt::WindowFlags kFixedNoCloseBox =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;

// Returns a field without a parent; the layout it is added to gives it one.
QLineEdit* NewSerialField() {
    auto* field = new QLineEdit;
    field->setObjectName(QStringLiteral("Text1"));
    QFont font = field->font();
    font.setPointSize(12);
    field->setFont(font);
    // Measured after the font is set, since the metrics depend on it. The width is that of 20
    // zeros: the 18 characters allowed and two to spare.
    field->setMinimumWidth(field->fontMetrics().horizontalAdvance(QLatin1Char('0')) *
                           (WriteSn::kMaxSerialLength + 2));
    return field;
}

}  // namespace

ConfigForm::ConfigForm(const QByteArray& ConfigSnapshot, QWidget* parent)
    : QDialog(parent, kFixedNoCloseBox) {
    setObjectName(QStringLiteral("ConfigForm"));
    setWindowTitle(QStringLiteral("卡机配置信息"));
    auto* layout = new QGridLayout(this);
    // Decoded once into text; the loop expects one line for each of the kConfigRowCount rows.
    const auto lines = ConfigLines(ConfigSnapshot);
    for (int row = 0; row < kConfigRowCount; ++row) {
        layout->addWidget(new QLabel(ConfigRowLabel(row)), row, 0);
        auto* value = new QLabel(lines[row]);
        value->setObjectName(QStringLiteral("ConfigValue%1").arg(row));
        layout->addWidget(value, row, 1);
    }
    auto* ok = NewButton("Command1", QStringLiteral("确定"));
    ok->setDefault(true);
    // The row after the last value, across both columns.
    layout->addWidget(ok, kConfigRowCount, 0, 1, 2, Qt::AlignCenter);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

ReadSn::ReadSn(const QString& SerialText, QWidget* parent) : QDialog(parent, kFixedNoCloseBox) {
    setObjectName(QStringLiteral("ReadSn"));
    setWindowTitle(QStringLiteral("读卡机序列号"));
    auto* layout = new QVBoxLayout(this);
    QLineEdit* field = NewSerialField();
    field->setReadOnly(true);
    // No maximum length is set on this field, so a reply longer than a serial number that may be
    // written is not cut to 18 characters.
    field->setText(SerialText.trimmed());
    layout->addWidget(field);
    auto* ok = NewButton("Command1", QStringLiteral("确定"));
    ok->setDefault(true);
    layout->addWidget(ok, 0, Qt::AlignCenter);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

WriteSn::WriteSn(QWidget* parent) : QDialog(parent, kFixedNoCloseBox) {
    setObjectName(QStringLiteral("WriteSn"));
    setWindowTitle(QStringLiteral("写卡机序列号"));
    auto* layout = new QVBoxLayout(this);
    QLineEdit* field = NewSerialField();
    // The length byte that WriteSerialNumber sends relies on this limit.
    field->setMaxLength(kMaxSerialLength);
    layout->addWidget(field);
    auto* buttons = new QHBoxLayout;
    auto* ok = NewButton("Command1", QStringLiteral("确定"));
    ok->setDefault(true);
    auto* cancel = NewButton("Command2", QStringLiteral("取消"));
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The text and the flag are stored before accept(), because accept() ends the dialog and the
    // caller reads them next.
    connect(ok, &QPushButton::clicked, this, [this, field] {
        newSerialText_ = field->text();
        newSerialConfirmed_ = true;
        accept();
    });
    // Escape makes QDialog call reject() without this handler. On a dialog opened for the first
    // time the members then still hold their initial values, an empty text and false, so both ways
    // out read as a cancel.
    connect(cancel, &QPushButton::clicked, this, [this] {
        newSerialText_.clear();
        newSerialConfirmed_ = false;
        reject();
    });
}

}  // namespace qrd
