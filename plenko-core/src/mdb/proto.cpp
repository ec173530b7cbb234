/*
 * Turns commands into the text lines the board reads, and the board's lines into events. Neither
 * direction keeps state: the money format comes in with each call, so both must be given the same
 * one for amounts to agree. On the way out, a factory fills a Command and encode writes its line,
 * to which MdbDevice::send adds the line feed. On the way in, parse_event trims the line, splits
 * it into views and matches field counts and exact words. Text an event keeps is copied, because
 * the device reuses the buffer behind the line.
 */
#include "plenko-core/src/mdb/proto.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "plenko-core/src/text.hpp"

namespace plenko {

namespace {

constexpr std::uint64_t kMaxBusAmount = 65535;

// The cap applies to machine units before the conversion to decimal text, so it holds for whatever
// format is in use: 70000 units are converted as 65535.
std::string amount_text(std::uint64_t units, MoneyFormat format) {
    const std::uint64_t capped = units > kMaxBusAmount ? kMaxBusAmount : units;
    return machine_units_to_decimal(capped, format.scale_factor, format.decimal_places);
}

// Splits at every comma, keeping empty fields. Only the first six fields matter: no known
// line has more than five, so the count saturates there.
struct Fields {
    std::array<std::string_view, 6> items{};
    std::size_t count = 0;
};

// The fields are views into the given line and must not outlive it. An empty line still counts as
// one empty field, and "c,ERR," gives three, the last one empty.
Fields split_fields(std::string_view line) {
    Fields fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = line.find(',', start);
        if (fields.count < fields.items.size()) {
            fields.items[fields.count] =
                line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        }
        ++fields.count;
        // A seventh field is counted but not stored, so longer lines end with a count of 7, which
        // matches none of the exact counts parse_event tests.
        if (comma == std::string_view::npos || fields.count > fields.items.size()) {
            break;
        }
        start = comma + 1;
    }
    return fields;
}

}  // namespace

MdbEvent MdbEvent::of(Kind kind) {
    MdbEvent event;
    event.kind = kind;
    return event;
}

MdbEvent MdbEvent::vend_request(std::uint64_t amount_units, std::string item_number) {
    MdbEvent event = of(Kind::VendRequest);
    event.amount_units = amount_units;
    event.item_number = std::move(item_number);
    return event;
}

MdbEvent MdbEvent::unknown(std::string line) {
    // The kind is left at its default, Unknown.
    MdbEvent event;
    event.line = std::move(line);
    return event;
}

Command Command::start(std::uint64_t funds_units) {
    Command command(Kind::Start);
    command.amount_units_ = funds_units;
    return command;
}

Command Command::approve_vend(std::uint64_t price_units) {
    Command command(Kind::ApproveVend);
    command.amount_units_ = price_units;
    return command;
}

Command Command::display(std::string text) {
    Command command(Kind::Display);
    command.text_ = std::move(text);
    return command;
}

Command Command::set_conf(std::string key, std::string value) {
    Command command(Kind::SetConf);
    command.text_ = std::move(key);
    command.value_ = std::move(value);
    return command;
}

std::string Command::encode(MoneyFormat format) const {
    switch (kind_) {
        case Kind::Enable: return "C,1";
        case Kind::Disable: return "C,0";
        case Kind::Start: return "C,START," + amount_text(amount_units_, format);
        case Kind::ApproveVend: return "C,VEND," + amount_text(amount_units_, format);
        case Kind::DenyVend: return "C,VEND,-1";
        case Kind::Stop: return "C,STOP";
        case Kind::Display: return "C,DISPLAY," + text_;
        case Kind::SetConf: return "C,SETCONF," + text_ + "=" + value_;
    }
    // Reached only if kind_ holds none of the listed values; a new Kind needs its own case above,
    // or it would be sent as an empty line.
    return {};
}

std::string_view kind_name(MdbEvent::Kind kind) noexcept {
    using K = MdbEvent::Kind;
    switch (kind) {
        case K::StatusEnabled: return "StatusEnabled";
        case K::StatusIdle: return "StatusIdle";
        case K::StatusDisabled: return "StatusDisabled";
        case K::StatusInactive: return "StatusInactive";
        case K::VendRequest: return "VendRequest";
        case K::VendSuccess: return "VendSuccess";
        case K::ErrVend1: return "ErrVend1";
        case K::ErrVend3: return "ErrVend3";
        case K::ErrVend5: return "ErrVend5";
        case K::Sale: return "Sale";
        case K::SetOk: return "SetOk";
        case K::Unknown: return "Unknown";
    }
    return "Unknown";
}

MdbEvent parse_event(std::string_view line, MoneyFormat format) {
    using K = MdbEvent::Kind;
    const std::string_view trimmed = trim_unicode_whitespace(line);
    const Fields fields = split_fields(trimmed);
    const auto& f = fields.items;

    if (fields.count < 2 || f[0] != "c") {
        return MdbEvent::unknown(std::string(trimmed));
    }
    // The count must be exactly five, so a comma inside the price or the item number makes six
    // fields and the line ends up Unknown.
    if (fields.count == 5 && f[1] == "STATUS" && f[2] == "VEND") {
        const auto units = decimal_to_machine_units(f[3], format.scale_factor, format.decimal_places);
        // A price that cannot be converted gives no vend request, so a caller never sees one with
        // a made-up amount.
        if (!units) {
            return MdbEvent::unknown(std::string(trimmed));
        }
        return MdbEvent::vend_request(*units, std::string(f[4]));
    }
    if (fields.count == 3) {
        // The confirmation does not name its setting, which is why MdbDevice sends one setting and
        // waits before sending the next.
        if (f[1] == "SET" && f[2] == "OK") {
            return MdbEvent::of(K::SetOk);
        }
        if (f[1] == "ERR") {
            // Only the error code is trimmed again, so "c,ERR, VEND 3" is still ErrVend3. Other
            // codes fall through to Unknown.
            const std::string_view code = trim_unicode_whitespace(f[2]);
            if (code == "VEND 1") return MdbEvent::of(K::ErrVend1);
            if (code == "VEND 3") return MdbEvent::of(K::ErrVend3);
            if (code == "VEND 5") return MdbEvent::of(K::ErrVend5);
        }
        if (f[1] == "VEND" && f[2] == "SUCCESS") {
            return MdbEvent::of(K::VendSuccess);
        }
        if (f[1] == "STATUS") {
            if (f[2] == "ENABLED") return MdbEvent::of(K::StatusEnabled);
            if (f[2] == "IDLE") return MdbEvent::of(K::StatusIdle);
            if (f[2] == "DISABLED") return MdbEvent::of(K::StatusDisabled);
            if (f[2] == "INACTIVE") return MdbEvent::of(K::StatusInactive);
        }
    }
    // Accepted with any count from two up; further fields are dropped.
    if (f[1] == "SALE") {
        return MdbEvent::of(K::Sale);
    }
    return MdbEvent::unknown(std::string(trimmed));
}

}  // namespace plenko
