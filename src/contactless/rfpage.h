#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "frame.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTabWidget;
class QWidget;

namespace qrd {

struct CommandContext;
class Prompter;

// The tabs a contactless card kind is worked on.
enum class RfTab { S50, Ultralight, TypeA, TypeB };

// The controls of the page "RF卡" that the activation fills and the detection brings forward.
struct RfPageControls {
    const CommandContext* context = nullptr;
    std::function<void()> showPage;    // brings the page "RF卡" of SSTab1 to the front
    std::function<void()> buildTabs;   // builds the tabs not opened yet, and their fields
    QTabWidget* cardTabs = nullptr;    // SSTab3
    QTabWidget* mifareTabs = nullptr;  // SSTab4
    QComboBox* order = nullptr;        // RFCardUPCombbox
    QLabel* mifareSerial = nullptr;    // RFmessageLabel
    QComboBox* mifareSize = nullptr;   // MifareCardSizeCombo: S50 or S70, set by the activation
    QLabel* ultralightSerial = nullptr;
    QLabel* typeASerial = nullptr;
    QLineEdit* typeAAts = nullptr;
    QLineEdit* typeBAnswer = nullptr;
};

// Brings the page "RF卡" and the tab of a card kind to the front.
void SelectRfTab(const RfPageControls& controls, RfTab tab);

// The card status word at the end of a contactless reply is 9000.
bool RfCardSucceeded(const Reply& reply);

// The `size` data bytes of a card's answer, when all of them stand before SW1 SW2; nullopt for
// a shorter answer, so that a display keeps what it held rather than show a part.
std::optional<QByteArray> RfCardData(const Reply& reply, int size);

// The result of a contactless card command: its title, "命令操作成功" / "命令操作失败" / an
// empty line for the status word, and the status word itself.
void RfResultBox(Prompter& prompter, const QString& title, const Reply& reply);

// The reader's two-character code of a contactless card (state query and detection).
QString RfCardCode(const Reply& reply);

// The command TEXT for the card (CM 0x60, PM '3'): class 00, INS, then `rest`.
CommandText RfCardCommand(std::uint8_t ins, const QByteArray& rest);

// Mifare Classic geometry: sectors 0x00 to 0x1F have four blocks, the S70's sectors 0x20 to
// 0x27 sixteen; the last block of a sector holds its keys and access bits.
bool IsSectorTrailer(std::uint8_t sector, std::uint8_t block);
// Block 0 of sector 0 holds the manufacturer's data.
bool IsManufacturerBlock(std::uint8_t sector, std::uint8_t block);

// A read-only serial-number display, red on grey.
QLabel* NewSerialDisplay(const char* objectName);

// A fixed list "00" .. two-digit hex of count - 1, its entry `selected` chosen.
QComboBox* NewHexList(const char* objectName, int count, int selected);

// The selected entry of a list as the byte it stands for: its index.
std::uint8_t SelectedIndex(const QComboBox* list);

}  // namespace qrd
