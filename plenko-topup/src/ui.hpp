#pragma once

// What the top-up flow may change on the screen. The flow runs on a worker thread; an
// implementation queues each change for the UI thread and returns at once, applying changes
// in the order of the calls.

#include <cstdint>
#include <string>

namespace plenko {

// Which screen the window shows. The numeric values are part of the window's contract.
enum class Screen : std::uint8_t { Idle = 0, Amount = 1, Waiting = 2, Result = 3 };

// The outcome the result screen shows.
enum class ResultKind : std::uint8_t { Success = 0, Failed = 1, Unconfirmed = 2, Error = 3 };

class TopupUi {
public:
    virtual ~TopupUi() = default;

    // Idle screen with an empty notice.
    virtual void show_idle() = 0;
    // Idle screen with the notice "Karte unbekannt".
    virtual void show_unknown_card() = 0;
    // Amount screen greeting `name` (empty when unknown) with the balance text as sent.
    virtual void show_balance(const std::string& name, const std::string& balance) = 0;
    // Result screen; `text` is the new balance for Success, otherwise empty.
    virtual void show_result(ResultKind kind, const std::string& text) = 0;
    // Switches the screen alone (the flow uses it for Waiting).
    virtual void set_screen(Screen screen) = 0;
};

}  // namespace plenko
