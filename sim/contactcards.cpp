#include "cards.h"
#include "reader.h"

namespace qrdsim {

void RegisterContactCards(Reader& reader) {
    (void)reader;
}

}  // namespace qrdsim
