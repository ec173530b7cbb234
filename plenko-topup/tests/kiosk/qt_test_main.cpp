// GoogleTest main for tests that need Qt's GUI event loop: one QGuiApplication for the whole run,
// on the platform named by QT_QPA_PLATFORM (the test registration sets offscreen). Listing the
// tests needs no platform, so none is started for that.

#include <QtQml/qqmlextensionplugin.h>
#include <QGuiApplication>
#include <QtPlugin>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(PlenkoKioskPlugin)

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
