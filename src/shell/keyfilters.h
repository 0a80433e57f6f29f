#pragma once

#include <QChar>
#include <cstdint>
#include <optional>

class QKeyEvent;
class QLineEdit;
class QObject;
class QValidator;

namespace qrd {

// The character sets that entry fields take from the keyboard.
enum class KeyFilterKind {
    Hex,           // 0-9 and A-F; a-f are turned into A-F
    Decimal,       // 0-9
    UpperHexOnly,  // 0-9 and A-F; a-f are refused
};

// The character a typed character becomes under `kind`, or nullopt when it is discarded.
std::optional<QChar> FilterChar(KeyFilterKind kind, QChar typed);

// For a key press that QLineEdit would turn into text: inserts the filtered text into `field`
// (replacing its selection, within its maximum length), or nothing when a character is refused,
// and returns true: the caller eats the event. Returns false for every key that inserts no
// text (shortcuts such as Ctrl+C and Ctrl+V, Tab, Enter, Esc, Backspace, cursor keys) and for
// a read-only field.
bool FilterKeyPress(QLineEdit& field, const QKeyEvent& event, KeyFilterKind kind);

// A validator that applies the same character rules to text that does not come from a key
// press (paste, drag and drop, input methods); it upper-cases where the filter does. The line
// edit reverts any edit it refuses. Text set by code is not validated.
QValidator* NewFilterValidator(KeyFilterKind kind, QObject* parent);

// Each installer limits the field's length, filters its key presses and guards pastes with a
// validator. Navigation keys (arrows, Home, End, Delete, Tab) and shortcuts pass through; a key
// press that would insert a refused character is eaten.

// 0-9, A-F, a-f typed as A-F; Backspace discarded; at most 2 characters.
void InstallHexFilter(QLineEdit* field);

// 0-9 only; Backspace discarded.
void InstallDecimalFilter(QLineEdit* field, int maxLength);

// 0-9 and A-F, Backspace works; lower-case a-f are discarded, not converted.
void InstallUpperHexBackspaceFilter(QLineEdit* field, int maxLength);

// The byte a hexadecimal field holds; throws DataError for an empty or non-hexadecimal text.
std::uint8_t FieldByte(const QLineEdit* field);

// A typing limit that never cuts what the program shows: the user cannot type the field past
// `limit` characters, while a longer value set by SetTextPastLimit stays whole and can only
// shrink by editing.
void SetTypingLimit(QLineEdit* field, int limit);
void SetTextPastLimit(QLineEdit* field, const QString& text);

}  // namespace qrd
