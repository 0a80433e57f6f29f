#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QPainter>

// The interface is Chinese: the font a text field uses must draw it, here without a display
// (the offscreen platform the tests run on reads the fonts of the folder QT_QPA_FONTDIR names).
// Without a face for Chinese, Qt draws nothing or one box for every character.

namespace {

QImage Drawn(const QString& text, const QFont& font) {
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(image.rect(), Qt::AlignCenter, text);
    return image;
}

int DarkPixels(const QImage& image) {
    int dark = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 128;
    return dark;
}

}  // namespace

TEST(WindowsFonts, TheInterfaceFontDrawsEachChineseCharacterAsItself) {
    const QFont font = QApplication::font("QLineEdit");
    const QString seen = QStringLiteral("face %1 on %2; faces for Chinese: %3")
                             .arg(QFontInfo(font).family(), QGuiApplication::platformName(),
                                  QFontDatabase::families(QFontDatabase::SimplifiedChinese)
                                      .join(QStringLiteral(", ")));
    SCOPED_TRACE(seen.toStdString());
    const QString characters[] = {QStringLiteral("卡"), QStringLiteral("片"), QStringLiteral("状"),
                                  QStringLiteral("态")};
    QList<QImage> images;
    for (const QString& c : characters) {
        SCOPED_TRACE(c.toStdString());
        images.append(Drawn(c, font));
        EXPECT_GT(DarkPixels(images.last()), 10);
    }
    for (qsizetype i = 1; i < images.size(); ++i)
        EXPECT_NE(images[i], images[0]) << "one shape for " << characters[i].toStdString()
                                        << " and " << characters[0].toStdString();
}
