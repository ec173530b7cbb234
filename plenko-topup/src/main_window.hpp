#pragma once

// Creates the kiosk's MainWindow from its QML module, the one way the program, its tests and the
// screenshot tool build the window.

#include <QString>

#include <expected>
#include <memory>

class QQmlEngine;
class QQuickWindow;

namespace plenko {

class AppState;

struct MainWindow {
    // Release before the engine: the window's screens use the engine's state.
    std::unique_ptr<QQuickWindow> window;
    // The engine's AppState singleton; it lives as long as the engine.
    AppState* state = nullptr;
};

// The engine's AppState singleton, made on first use; nothing if the module cannot be loaded.
// It lives as long as the engine.
[[nodiscard]] AppState* app_state_of(QQmlEngine& engine);

// Creates the window, hidden, in `engine` (the caller keeps the engine alive longer than the
// window). The error is the toolkit's description of why the window could not be made.
[[nodiscard]] std::expected<MainWindow, QString> create_main_window(QQmlEngine& engine);

}  // namespace plenko
