#pragma once

#include <QString>
#include <cstdint>

namespace qrd {

// A command as the user knows it from the button that sends it ("卡片状态" for 'C' '1' '0');
// "未知命令" for a pair the tool never sends.
QString CommandName(std::uint8_t cm, std::uint8_t pm);

}  // namespace qrd
