#pragma once

#include <QStringList>

namespace qrd {

struct CommandButton;
struct RfPageControls;

// The entries of RFCardUPCombbox, in order.
QStringList ActivationOrders();

// "复位(激活)": activates the card by the chosen protocol order, shows its serial number and
// answer to select, and brings the tab of its kind forward.
void ActivateRfCard(const RfPageControls& controls);

// "查卡状态": names the card the reader holds activated.
void QueryRfCardState(const RfPageControls& controls);

// "测RF卡型": names the card in the field and brings the tab of its kind forward.
void DetectRfCardType(const RfPageControls& controls);

// "下电(释放)".
extern const CommandButton kReleaseButton;

}  // namespace qrd
