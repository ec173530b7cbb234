/*
 * Loads the QML window from the program's resources and pairs it with the AppState singleton of
 * the same engine. create_main_window builds the window first, then asks app_state_of for the
 * state. Either step can fail, and the unique_ptr owners then delete whatever was already created.
 */
#include "plenko-topup/src/main_window.hpp"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QUrl>

#include "plenko-topup/src/app_state.hpp"

namespace plenko {

namespace {

// The module and its files are compiled into the program as resources under this path.
void add_module_path(QQmlEngine& engine) {
    engine.addImportPath(QStringLiteral("qrc:/"));
}

}  // namespace

AppState* app_state_of(QQmlEngine& engine) {
    add_module_path(engine);
    // The module registers its types when an engine first imports it.
    QQmlComponent importer(&engine);
    // qmlTypeId below looks up registered types, so this import has to come first. The component
    // is only compiled; no object is created from it.
    importer.setData("import QtQml\nimport Plenko.Kiosk\nQtObject {}\n", QUrl());
    if (importer.isError()) {
        return nullptr;
    }
    return engine.singletonInstance<AppState*>(qmlTypeId("Plenko.Kiosk", 1, 0, "AppState"));
}

std::expected<MainWindow, QString> create_main_window(QQmlEngine& engine) {
    add_module_path(engine);
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Plenko/Kiosk/MainWindow.qml")));
    if (component.isError()) {
        return std::unexpected(component.errorString().trimmed());
    }
    std::unique_ptr<QObject> root(component.create());
    if (root == nullptr) {
        return std::unexpected(component.errorString().trimmed());
    }
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    if (window == nullptr) {
        return std::unexpected(QStringLiteral("MainWindow is not a window"));
    }
    // Ownership moves only after the cast has succeeded: until here root deletes an object of the
    // wrong type, from here on owned alone deletes the window.
    root.release();
    std::unique_ptr<QQuickWindow> owned(window);

    AppState* state = app_state_of(engine);
    if (state == nullptr) {
        return std::unexpected(QStringLiteral("the window's AppState is missing"));
    }
    return MainWindow{std::move(owned), state};
}

}  // namespace plenko
