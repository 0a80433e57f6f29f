/*
 * Restricts typing in a QLineEdit to decimal or hexadecimal digits, and lets a field show text
 * longer than may be typed. Two guards share the per-character rule in FilterChar: an event filter
 * takes key presses and inserts the filtered text itself, and a validator covers edits that arrive
 * another way, such as a paste. The field owns both. The typing limit is kept in a dynamic
 * property, because the maximum length moves with the text held.
 */
#include "keyfilters.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QValidator>
#include <algorithm>

#include "hex.h"

namespace qrd {

namespace {

// Mirrors QInputControl::isAcceptableInput, which decides whether QLineEdit inserts a key's
// text; keys it would not insert must reach the line edit unchanged.
bool InsertsText(const QKeyEvent& event) {
    const QString text = event.text();
    if (text.isEmpty()) return false;
    const QChar c = text.at(0);
    if (c.category() == QChar::Other_Format) return true;
    const auto mods = event.modifiers();
    // The modifiers are compared whole, so Ctrl+Alt, which is how AltGr can arrive, does not match
    // and its character still counts as text.
    if (mods == Qt::ControlModifier || mods == (Qt::ShiftModifier | Qt::ControlModifier)) {
        return false;
    }
    return c.isPrint() || c.category() == QChar::Other_PrivateUse || c.isHighSurrogate();
}

// Every character filtered, or nullopt as soon as one is refused.
std::optional<QString> FilterText(KeyFilterKind kind, const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const auto f = FilterChar(kind, c);
        if (!f) return std::nullopt;
        out.append(*f);
    }
    return out;
}

class FilterValidator : public QValidator {
  public:
    FilterValidator(KeyFilterKind kind, QObject* parent) : QValidator(parent), kind_(kind) {}

    // FilterChar gives one character for one, so rewriting the input in place keeps its length and
    // the cursor position valid. An empty text is Acceptable.
    State validate(QString& input, int&) const override {
        auto filtered = FilterText(kind_, input);
        if (!filtered) return Invalid;
        input = *filtered;
        return Acceptable;
    }

  private:
    KeyFilterKind kind_;
};

class KeyFilter : public QObject {
  public:
    KeyFilter(KeyFilterKind kind, bool backspace, QLineEdit* field)
        : QObject(field), kind_(kind), backspace_(backspace), field_(field) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != field_ || event->type() != QEvent::KeyPress) return false;
        const auto& key = static_cast<const QKeyEvent&>(*event);
        // Settled before FilterKeyPress, which would let Backspace through: true discards the key,
        // false hands it to the line edit.
        if (key.key() == Qt::Key_Backspace) return !backspace_;
        return FilterKeyPress(*field_, key, kind_);
    }

  private:
    KeyFilterKind kind_;
    bool backspace_;
    QLineEdit* field_;
};

void Install(QLineEdit* field, KeyFilterKind kind, bool backspace, int maxLength) {
    field->setMaxLength(maxLength);
    field->setValidator(NewFilterValidator(kind, field));
    field->installEventFilter(new KeyFilter(kind, backspace, field));
}

}  // namespace

std::optional<QChar> FilterChar(KeyFilterKind kind, QChar typed) {
    const char16_t u = typed.unicode();
    if (u >= u'0' && u <= u'9') return typed;
    if (kind == KeyFilterKind::Decimal) return std::nullopt;
    if (u >= u'A' && u <= u'F') return typed;
    // For 'c' this is 99 - 97 + 65 = 67, which is 'C'.
    if (kind == KeyFilterKind::Hex && u >= u'a' && u <= u'f') return QChar(u - u'a' + u'A');
    return std::nullopt;
}

bool FilterKeyPress(QLineEdit& field, const QKeyEvent& event, KeyFilterKind kind) {
    if (field.isReadOnly() || !InsertsText(event)) return false;
    if (const auto text = FilterText(kind, event.text())) field.insert(*text);
    // True even when the text was refused, or the line edit would handle the key itself.
    return true;
}

QValidator* NewFilterValidator(KeyFilterKind kind, QObject* parent) {
    return new FilterValidator(kind, parent);
}

void InstallHexFilter(QLineEdit* field) {
    Install(field, KeyFilterKind::Hex, false, 2);
}

void InstallDecimalFilter(QLineEdit* field, int maxLength) {
    Install(field, KeyFilterKind::Decimal, false, maxLength);
}

void InstallUpperHexBackspaceFilter(QLineEdit* field, int maxLength) {
    Install(field, KeyFilterKind::UpperHexOnly, true, maxLength);
}

namespace {
const char kTypingLimit[] = "qrdTypingLimit";

int TypingLimit(const QLineEdit* field) {
    bool ok = false;
    // Without the property ok is false, and the current maximum length serves as the limit.
    const int limit = field->property(kTypingLimit).toInt(&ok);
    return ok ? limit : field->maxLength();
}
}  // namespace

std::uint8_t FieldByte(const QLineEdit* field) {
    return HexByteOrThrow(field->text());
}

void SetTypingLimit(QLineEdit* field, int limit) {
    field->setProperty(kTypingLimit, limit);
    field->setMaxLength(limit);
    // Once a long value is edited, the field may keep no more than it still holds.
    QObject::connect(field, &QLineEdit::textEdited, field, [field] {
        // With a limit of 4, a 10-character value edited down to 7 leaves a maximum of 7; below 4
        // characters it stays 4.
        field->setMaxLength(std::max(TypingLimit(field), static_cast<int>(field->text().size())));
    });
}

void SetTextPastLimit(QLineEdit* field, const QString& text) {
    // Raised before setText, which cuts the text to the maximum length in force.
    field->setMaxLength(std::max(TypingLimit(field), static_cast<int>(text.size())));
    field->setText(text);
}

}  // namespace qrd
