#pragma once

#include <QFont>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QString>

namespace qrd::test {

// `text` drawn black on white in `font`, as a text field would draw it.
inline QImage DrawnText(const QString& text, const QFont& font) {
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(image.rect(), Qt::AlignCenter, text);
    return image;
}

inline int DarkPixels(const QImage& image) {
    int dark = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 128;
    return dark;
}

// Characters of the interface that must each be drawn as their own shape: neither nothing nor
// the one box a font without them shows for all.
inline const QList<QString>& InterfaceCharacters() {
    static const QList<QString> characters = {QStringLiteral("卡"), QStringLiteral("片"),
                                              QStringLiteral("状"), QStringLiteral("态")};
    return characters;
}

}  // namespace qrd::test
