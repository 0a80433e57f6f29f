#pragma once

#include <QPushButton>
#include <QString>

namespace qrd {

// Every control carries the name that handlers and tests find it by.
inline QPushButton* NewButton(const char* objectName, const QString& caption) {
    auto* button = new QPushButton(caption);
    button->setObjectName(QString::fromLatin1(objectName));
    return button;
}

}  // namespace qrd
