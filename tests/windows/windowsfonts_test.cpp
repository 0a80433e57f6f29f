#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>

#include "drawntext.h"

using namespace qrd::test;

// The interface is Chinese: the font a text field uses must draw it, here without a display
// (the offscreen platform the tests run on reads the fonts of the folder QT_QPA_FONTDIR names).
TEST(WindowsFonts, TheInterfaceFontDrawsEachChineseCharacterAsItself) {
    const QFont font = QApplication::font("QLineEdit");
    const QString seen = QStringLiteral("face %1 on %2; faces for Chinese: %3")
                             .arg(QFontInfo(font).family(), QGuiApplication::platformName(),
                                  QFontDatabase::families(QFontDatabase::SimplifiedChinese)
                                      .join(QStringLiteral(", ")));
    SCOPED_TRACE(seen.toStdString());
    QList<QImage> images;
    for (const QString& c : InterfaceCharacters()) {
        SCOPED_TRACE(c.toStdString());
        images.append(DrawnText(c, font));
        EXPECT_GT(DarkPixels(images.last()), 10) << font.family().toStdString();
    }
    for (qsizetype i = 1; i < images.size(); ++i)
        EXPECT_NE(images[i], images[0])
            << "one shape for " << InterfaceCharacters()[i].toStdString() << " and "
            << InterfaceCharacters()[0].toStdString();
}
