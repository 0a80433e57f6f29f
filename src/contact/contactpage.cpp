#include "contactpage.h"

#include "readermain.h"

namespace qrd {

void AttachContactCards(ReaderMain& window) {
    (void)window;
}

}  // namespace qrd
