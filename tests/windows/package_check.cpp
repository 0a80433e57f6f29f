#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTranslator>

// Run by scripts/windows from the unpacked zip, beside qrdtool.exe with only the zip's DLLs, on
// the Windows platform: what the program finds there when a user starts it.

TEST(TheZip, StartsOnTheWindowsPlatformInTheNativeStyle) {
    EXPECT_EQ(QGuiApplication::platformName(), "windows");
    EXPECT_EQ(QApplication::style()->name(), "windowsvista")
        << QStyleFactory::keys().join(' ').toStdString();
}

TEST(TheZip, CarriesQtsChineseTranslationWhereQtLooksForIt) {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    EXPECT_TRUE(QFileInfo::exists(folder + "/qtbase_zh_CN.qm")) << folder.toStdString();
    QTranslator translator;
    ASSERT_TRUE(translator.load(QStringLiteral("qtbase_zh_CN"), folder)) << folder.toStdString();
    QApplication::installTranslator(&translator);
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(box.button(QDialogButtonBox::Ok)->text(), "确定");
    QApplication::removeTranslator(&translator);
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
