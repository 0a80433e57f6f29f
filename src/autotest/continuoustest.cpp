#include "continuoustest.h"

#include "readermain.h"

namespace qrd {

void AttachContinuousTest(ReaderMain& window) {
    (void)window;
}

}  // namespace qrd
