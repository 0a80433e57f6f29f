#include "rfpage.h"

#include "replytexts.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>

#include "commands.h"
#include "hex.h"
#include "prompter.h"

namespace qrd {

namespace {

constexpr int kStatusWordSize = 2;

int TabIndex(RfTab tab) {
    switch (tab) {
        case RfTab::S50:
        case RfTab::Ultralight:
            return 0;
        case RfTab::TypeA:
            return 1;
        case RfTab::TypeB:
            return 2;
    }
    return 0;
}

}  // namespace

void SelectRfTab(const RfPageControls& controls, RfTab tab) {
    if (controls.showPage) controls.showPage();
    controls.cardTabs->setCurrentIndex(TabIndex(tab));
    if (tab == RfTab::S50) controls.mifareTabs->setCurrentIndex(0);
    if (tab == RfTab::Ultralight) controls.mifareTabs->setCurrentIndex(1);
}

bool RfCardSucceeded(const Reply& reply) {
    return StatusWordDigits(reply) == QLatin1String("9000");
}

std::optional<QByteArray> RfCardData(const Reply& reply, int size) {
    const QByteArray answer = reply.data();
    if (answer.size() - kStatusWordSize < size) return std::nullopt;
    return answer.left(size);
}

void RfResultBox(Prompter& prompter, const QString& title, const Reply& reply) {
    const QString word = StatusWordDigits(reply);
    QString result;
    if (word == QLatin1String("9000")) result = QStringLiteral("命令操作成功");
    if (word == QLatin1String("6F00")) result = QStringLiteral("命令操作失败");
    prompter.information(title,
                         title + QStringLiteral("\r\n") + result + QStringLiteral("\r\n") + word);
}

QString RfCardCode(const Reply& reply) {
    return QString::fromLatin1(reply.textFrom(6).left(2)).trimmed();
}

CommandText RfCardCommand(std::uint8_t ins, const QByteArray& rest) {
    QByteArray data;
    data.append('\0').append(static_cast<char>(ins)).append(rest);
    return {cmd::kRfCard, cmd::rf::kCardCommand, data};
}

bool IsSectorTrailer(std::uint8_t sector, std::uint8_t block) {
    constexpr std::uint8_t kFirstLargeSector = 0x20;
    return block == (sector < kFirstLargeSector ? 3 : 15);
}

bool IsManufacturerBlock(std::uint8_t sector, std::uint8_t block) {
    return sector == 0 && block == 0;
}

QLabel* NewSerialDisplay(const char* objectName) {
    auto* label = new QLabel;
    label->setObjectName(QString::fromLatin1(objectName));
    label->setStyleSheet(QStringLiteral("QLabel { color: red; background-color: #c0c0c0; }"));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QString(20, u'0')));
    return label;
}

QComboBox* NewHexList(const char* objectName, int count, int selected) {
    auto* list = new QComboBox;
    list->setObjectName(QString::fromLatin1(objectName));
    for (int i = 0; i < count; ++i) list->addItem(ByteToHex(static_cast<std::uint8_t>(i)));
    list->setCurrentIndex(selected);
    return list;
}

std::uint8_t SelectedIndex(const QComboBox* list) {
    const int index = list->currentIndex();
    if (index < 0 || index > 0xFF) throw DataError(QStringLiteral("no entry selected"));
    return static_cast<std::uint8_t>(index);
}

}  // namespace qrd
