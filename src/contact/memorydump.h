#pragma once

#include <vector>

class QGroupBox;
class QLineEdit;

namespace qrd {

struct IcCardArea;

// The memory cards whose whole memory is read, saved and written back as one binary image.
enum class MemoryChip { Sle4442, Sle4428, I2c };

// The frame "整卡读写" of a memory card tab: "读整卡" reads the whole memory into an image,
// "保存" keeps it as a binary file, "写整卡" writes such a file back (the PSC of `psc` presented
// first where the card has one; protected bytes are skipped and listed). The 24CXX frame adds
// the size list `I2cWholeSizeCombo`.
QGroupBox* NewMemoryDumpFrame(const IcCardArea& area, MemoryChip chip,
                              std::vector<QLineEdit*> psc = {});

}  // namespace qrd
