#pragma once

#include "contactapdu.h"

class QComboBox;

namespace qrd {

struct CommandContext;

// The slot code of a SAM slot name as the user typed or chose it ("SAM 1" .. "SAM 14");
// nullopt for any other text.
std::optional<std::uint8_t> SamSlotCode(const QString& name);

// "SAM卡": chooses one of the reader's SAM slots and drives the SAM in it. The reader keeps the
// chosen slot; opening the window chooses none.
class SimCard final : public ChipCardDialog {
    Q_OBJECT
  public:
    explicit SimCard(const CommandContext& context);

  protected:
    void showState(const Reply& reply) override;

  private:
    void chooseSlot();

    QComboBox* slot_ = nullptr;
};

// "SAM 卡操作" on the page "IC 卡": the window opens only on a port that is set.
void OpenSamWindow(const CommandContext& context);

}  // namespace qrd
