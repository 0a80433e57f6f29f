#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>

#include "settingsplace.h"
#ifdef _WIN32
#include <windows.h>
#endif

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int result = 0;
    {
        QApplication app(argc, argv);
        qrd::NameTheSettingsPlace();
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
#ifdef _WIN32
    // Under Wine a test program whose window used a query thread sometimes hangs after every
    // test has run and every thread of its own has ended, inside libstdc++'s DLL detach. The
    // verdict is known and written by now, so the program ends without the detach.
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), UINT(result));
#endif
    return result;
}
