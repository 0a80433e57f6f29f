#include "contactlesspage.h"

#include "readermain.h"

namespace qrd {

void AttachContactlessCards(ReaderMain& window) {
    (void)window;
}

}  // namespace qrd
