#pragma once

#include <QComboBox>

namespace qrd {

// An editable list whose typed text is itself the data: an APDU, a slot name, a port, a speed,
// a value to check. Qt gives every editable combo box a completer that completes inline and
// case-insensitively from the entries, so "00A40400" typed key by key would become the longer
// SELECT of the list, and "sam 1" would become "SAM 1". Without the completer what was typed
// stays what was typed (Qt then also matches a finished edit against the entries only exactly,
// case included); the entries are still one click away in the drop-down.
inline void MakeTypedList(QComboBox* list) {
    list->setEditable(true);
    list->setInsertPolicy(QComboBox::NoInsert);
    list->setCompleter(nullptr);
}

}  // namespace qrd
