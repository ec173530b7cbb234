#pragma once

// The bridge from the top-up flow, which runs on a worker thread, to the window's AppState on the
// UI thread. Each operation copies its arguments into one task, posts it to the UI thread's event
// loop and returns at once; the task writes its properties there, all in one go, so no frame
// shows a state between them. Tasks run in the order they were posted.

#include <memory>
#include <string>

#include "plenko-topup/src/ui.hpp"

namespace plenko {

class AppState;

class KioskUi final : public TopupUi {
public:
    // Binds the bridge to `state` and to the thread `state` lives on, the UI thread. Must be
    // called on that thread. The bridge does not keep `state` alive: once `state` is destroyed,
    // every operation does nothing.
    explicit KioskUi(AppState& state);

    // Callable from any thread; never waits for the UI thread.
    void show_idle() override;
    void show_unknown_card() override;
    void show_balance(const std::string& name, const std::string& balance) override;
    void show_result(ResultKind kind, const std::string& text) override;
    void set_screen(Screen screen) override;

private:
    // The weak, thread-bound handle the tasks go through; shared by copies of the bridge.
    class Target;
    std::shared_ptr<Target> target_;
};

}  // namespace plenko
