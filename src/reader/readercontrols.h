#pragma once

namespace qrd {

class ReaderMain;

// Adds the reader's own buttons to the main window: initialisation, card status, sensors,
// card moves and entry control.
void AttachReaderControls(ReaderMain& window);

}  // namespace qrd
