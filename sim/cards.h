#pragma once

namespace qrdsim {

class Reader;

// The card models a reader carries. Each registers its command families with the reader and
// answers its own console words.

// The card at the IC contact station and the SAM slots: type detection 'P' '0', CPU card 'Q',
// SAM 'R', SLE44xx 'S', I2C EEPROM 'T'.
void RegisterContactCards(Reader& reader);

// The card in the RF field: type detection 'P' '1' and the contactless family '`'.
void RegisterContactlessCards(Reader& reader);

}  // namespace qrdsim
