#include "cards.h"
#include "reader.h"

namespace qrdsim {

void RegisterContactlessCards(Reader& reader) {
    (void)reader;
}

}  // namespace qrdsim
