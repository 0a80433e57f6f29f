#pragma once

#include <cstdint>
#include <vector>

#include "historysink.h"

namespace qrd::demo {

// A small fleet's history as the recorder would have written it over the last two months:
// 36 readers on six benches, most of them healthy, some wearing (their cycle times climbing
// run after run), some failing (many exchanges answered negatively), some past their service
// interval or not seen for weeks, and one connection that never read a serial number. Every
// status of the overview shows. The same `nowMs` and `seed` give the same readers and numbers.
std::vector<HistoryEvent> DemoFleetEvents(std::int64_t nowMs, unsigned seed = 1);

}  // namespace qrd::demo
