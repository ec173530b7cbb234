#pragma once

// The board's comma-separated line protocol: commands the daemon writes ("C,...") and the
// events the board reports ("c,..."). Framing on the link is the device's business.

#include <cstdint>
#include <string>
#include <string_view>

#include "plenko-core/src/money.hpp"

namespace plenko {

class Command {
public:
    enum class Kind : std::uint8_t { Enable, Disable, Start, ApproveVend, DenyVend, Stop, Display, SetConf };

    [[nodiscard]] static Command enable() { return Command(Kind::Enable); }
    [[nodiscard]] static Command disable() { return Command(Kind::Disable); }
    [[nodiscard]] static Command start(std::uint64_t funds_units);
    [[nodiscard]] static Command approve_vend(std::uint64_t price_units);
    [[nodiscard]] static Command deny_vend() { return Command(Kind::DenyVend); }
    [[nodiscard]] static Command stop() { return Command(Kind::Stop); }
    // The text is written as it is: no quoting, so commas and line breaks reach the board.
    [[nodiscard]] static Command display(std::string text);
    [[nodiscard]] static Command set_conf(std::string key, std::string value);

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    [[nodiscard]] std::uint64_t amount_units() const noexcept { return amount_units_; }

    // The line without its line end. Amounts above 65535 units are sent as 65535, the
    // largest value an MDB amount field holds.
    [[nodiscard]] std::string encode(MoneyFormat format) const;

    friend bool operator==(const Command&, const Command&) = default;

private:
    explicit Command(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::uint64_t amount_units_ = 0;
    std::string text_;   // Display text, or SetConf key
    std::string value_;  // SetConf value
};

struct MdbEvent {
    enum class Kind : std::uint8_t {
        StatusEnabled,
        StatusIdle,
        StatusDisabled,
        StatusInactive,
        VendRequest,
        VendSuccess,
        ErrVend1,
        ErrVend3,
        ErrVend5,
        Sale,
        SetOk,
        Unknown,
    };

    // An event that carries nothing but its kind.
    [[nodiscard]] static MdbEvent of(Kind kind);
    [[nodiscard]] static MdbEvent vend_request(std::uint64_t amount_units, std::string item_number);
    [[nodiscard]] static MdbEvent unknown(std::string line);

    Kind kind = Kind::Unknown;
    std::uint64_t amount_units = 0;  // VendRequest: the price in machine units
    std::string item_number;         // VendRequest: the fifth field, unchanged
    std::string line;                // Unknown: the whole trimmed line

    friend bool operator==(const MdbEvent&, const MdbEvent&) = default;
};

[[nodiscard]] std::string_view kind_name(MdbEvent::Kind kind) noexcept;

// Classifies one line from the board (with or without its line end). Never fails: whatever
// is not recognised becomes Unknown with the trimmed line.
[[nodiscard]] MdbEvent parse_event(std::string_view line, MoneyFormat format);

}  // namespace plenko
