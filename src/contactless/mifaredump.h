#pragma once

class QGroupBox;
class QRadioButton;

namespace qrd {

class ByteGrid;
struct RfPageControls;

// The key controls of the tab "S50/S70" that whole-card work reads its first key from.
struct MifareKeyControls {
    ByteGrid* key = nullptr;       // SRFPASSWORDLIST
    QRadioButton* keyB = nullptr;  // RfKeyAB2
};

// The frame "整卡操作": read a whole Mifare Classic card sector by sector, save it as a raw
// image and a text dump, write a dump back, and compare the card with one.
// Its card size list becomes `controls.mifareSize`, which the activation sets.
QGroupBox* NewMifareWholeCardFrame(RfPageControls& controls, MifareKeyControls keys);

}  // namespace qrd
