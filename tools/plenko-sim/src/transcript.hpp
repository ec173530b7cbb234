#pragma once

// What the simulator shows: every line on the board link, every card at the reader, every
// request to the ostrum service and every log line of the program under the simulator, one
// labelled line each in the order they happened, with the backend's ledger after each
// customer. Each line is flushed at once so that it survives a Ctrl-C.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace plenko::testing {
struct RecordedRequest;
}

namespace plenko::sim {

// One card as the fake ostrum service holds it.
struct LedgerCard {
    std::string uid;
    std::optional<std::string> holder;
    std::string balance;    // settled
    std::string available;  // settled minus open holds
};

class Transcript {
public:
    // `client` names the program that talks to the board and the backend in the labels, for
    // example "daemon" or "kiosk".
    Transcript(std::ostream& out, std::string client);

    void heading(std::string_view text);
    void note(std::string_view text);
    // Board lines; bytes that are not printable ASCII show as \xNN.
    void board_received(std::string_view line);  // program to board
    void board_sent(std::string_view line);      // board to program
    void card_presented(std::string_view uid);
    // What happens to a simulated part, for example "board" and "off: ...".
    void event(std::string_view part, std::string_view text);
    void backend_request(const testing::RecordedRequest& request);
    // A log line of the program, with an optional remark after it.
    void program_line(std::string_view line, std::string_view remark = {});
    // The cards, then what changed since the previous ledger ("hold of 1.50 on ...: committed").
    void ledger(const std::vector<LedgerCard>& cards, const std::vector<std::string>& changes);

private:
    void row(std::string_view label, std::string_view text);

    std::ostream& out_;
    std::string client_;
};

}  // namespace plenko::sim
