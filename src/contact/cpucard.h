#pragma once

#include "contactapdu.h"

namespace qrd {

struct CommandContext;

// "CPU 卡操作": the microprocessor card at the IC contacts, T=0 or T=1.
class CPUCARD final : public ChipCardDialog {
    Q_OBJECT
  public:
    explicit CPUCARD(const CommandContext& context);

  protected:
    void showState(const Reply& reply) override;
};

// "CPU 卡操作" on the page "IC 卡": the window opens only on a port that is set.
void OpenCpuCardWindow(const CommandContext& context);

}  // namespace qrd
