/*
 * Turns a response body into a typed record or one readable error. The body is parsed once while a
 * callback tracks repeated names, then the envelope and its "data" object are checked, and a
 * reader copies the payload's members into the record. The helpers pass failures along as plain
 * strings, which the public template wraps as transport errors with a common prefix. Each record
 * type supplies its member names and its reading order through a small traits struct.
 */
#include "plenko-core/src/api/types.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <exception>
#include <expected>
#include <span>
#include <vector>

#include "plenko-core/src/api/json_error.hpp"
#include "plenko-core/src/try.hpp"

namespace plenko {
namespace {

using nlohmann::json;

template <class T>
using Decoded = std::expected<T, std::string>;

constexpr std::array<std::string_view, 1> kEnvelopeMembers{"data"};

std::string quoted(std::string_view name) {
    return "\"" + std::string(name) + "\"";
}

// Watches the parse for a repeated "data" in the envelope and a repeated known member of the
// payload. nlohmann::json keeps only the last of repeated names, which would hide both.
// Repeated unknown names are ignored like every other unknown member.
class RepeatedMemberCheck {
public:
    // The span is kept, not copied, so the names must outlive the check; the static arrays in the
    // Payload specialisations do.
    explicit RepeatedMemberCheck(std::span<const std::string_view> payload_members)
        : payload_members_(payload_members) {}

    // The parser callback; always keeps the value.
    bool on_event(int depth, json::parse_event_t event, const json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start: open(depth, Shape::Object); break;
            case json::parse_event_t::array_start: open(depth, Shape::Array); break;
            case json::parse_event_t::key: on_key(depth, parsed.get_ref<const std::string&>()); break;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
            case json::parse_event_t::value: break;
        }
        return true;
    }

    [[nodiscard]] const std::optional<std::string>& repeated() const noexcept { return repeated_; }

private:
    enum class Shape { Object, Array };
    enum class Role { Envelope, Payload, Other };

    // One open container, stored at the index equal to its nesting depth. The views in `seen` come
    // from the watched lists, not from the parsed keys, so they stay valid after a key is gone.
    struct Level {
        Role role = Role::Other;
        std::vector<std::string_view> seen;  // watched names met so far
        std::string last_key;                // kept for the envelope only
    };

    // For {"data":{"uuid":"a"}} the outer object opens at depth 0 and becomes Envelope, and the
    // inner one opens at depth 1 after the key "data" and becomes Payload. An object inside a
    // top-level array also has depth 1, but its parent is Other, so it is not watched.
    void open(int depth, Shape shape) {
        // A value at depth d is nested in d containers; whatever was open deeper has ended.
        levels_.resize(static_cast<std::size_t>(depth));
        Role role = Role::Other;
        if (shape == Shape::Object && depth == 0) {
            role = Role::Envelope;
        } else if (shape == Shape::Object && depth == 1 && levels_[0].role == Role::Envelope &&
                   levels_[0].last_key == "data") {
            role = Role::Payload;
        }
        // The resize left exactly `depth` entries, so the new level lands at index `depth`. A
        // second "data" object thus starts with an empty `seen`; the repeat is caught by the
        // envelope's own key.
        levels_.push_back(Level{role, {}, {}});
    }

    // Looks up the level by depth instead of taking the last one, because levels of nested
    // containers that have ended stay in the vector until the next container opens.
    void on_key(int depth, const std::string& key) {
        // A key at depth d belongs to the object opened at depth d - 1.
        const auto index = static_cast<std::size_t>(depth) - 1;
        if (depth < 1 || index >= levels_.size()) {
            return;
        }
        Level& level = levels_[index];
        std::span<const std::string_view> watched;
        switch (level.role) {
            case Role::Envelope:
                level.last_key = key;
                watched = kEnvelopeMembers;
                break;
            case Role::Payload: watched = payload_members_; break;
            case Role::Other: return;
        }
        for (const std::string_view name : watched) {
            if (name != key) {
                continue;
            }
            // The first sighting is only recorded. A later one sets the message, and only the
            // earliest repeat in the document is kept.
            if (std::find(level.seen.begin(), level.seen.end(), name) == level.seen.end()) {
                level.seen.push_back(name);
            } else if (!repeated_) {
                repeated_ = level.role == Role::Envelope
                                ? "member " + quoted(name) + " appears more than once"
                                : "member " + quoted(name) + " of \"data\" appears more than once";
            }
        }
    }

    std::span<const std::string_view> payload_members_;
    std::vector<Level> levels_;
    std::optional<std::string> repeated_;
};

// Invalid syntax is reported ahead of a repeated member, since the exception leaves before the
// check's result is read.
Decoded<json> parse_checked(std::string_view body, std::span<const std::string_view> payload_members) {
    RepeatedMemberCheck check(payload_members);
    json document;
    try {
        document = json::parse(body.begin(), body.end(),
                               [&check](int depth, json::parse_event_t event, json& parsed) {
                                   return check.on_event(depth, event, parsed);
                               });
    } catch (const json::exception& error) {
        return std::unexpected("invalid JSON: " + json_error_text(error.what()));
    }
    if (check.repeated()) {
        return std::unexpected(*check.repeated());
    }
    return document;
}

// Reads the members of the payload object, remembering the first member that does not fit.
class MemberReader {
public:
    // Holds a reference, so the payload object must outlive the reader.
    explicit MemberReader(const json& data) : data_(data) {}

    // Returns an empty string on failure, which looks the same as a member that really is "", so
    // the caller must consult failure() before using the result. Numbers are not converted:
    // "balance": 1.5 fails, "balance": "1.50" passes.
    std::string required(std::string_view name) {
        const auto member = data_.find(name);
        if (member == data_.end()) {
            fail("member " + quoted(name) + " of \"data\" is missing");
            return {};
        }
        if (!member->is_string()) {
            fail("member " + quoted(name) + " of \"data\" must be a string, found " + member->type_name());
            return {};
        }
        return member->get<std::string>();
    }

    // Absent and null both mean "not reported".
    std::optional<std::string> optional(std::string_view name) {
        const auto member = data_.find(name);
        if (member == data_.end() || member->is_null()) {
            return std::nullopt;
        }
        if (!member->is_string()) {
            fail("member " + quoted(name) + " of \"data\" must be a string or null, found " +
                 member->type_name());
            return std::nullopt;
        }
        return member->get<std::string>();
    }

    [[nodiscard]] const std::optional<std::string>& failure() const noexcept { return failure_; }

private:
    void fail(std::string description) {
        if (!failure_) {
            failure_ = std::move(description);
        }
    }

    const json& data_;
    std::optional<std::string> failure_;
};

// Left undefined, so decoding a record without a specialisation does not compile. `members` feeds
// the repeat check and `read` fills the record; a name read but not listed would have its repeats
// go unnoticed.
template <class T>
struct Payload;

template <>
struct Payload<Vend> {
    static constexpr std::array<std::string_view, 3> members{"uuid", "state", "balance"};
    static Vend read(MemberReader& reader) {
        // Braced initialisation evaluates left to right, so the first bad member is reported.
        return Vend{reader.required("uuid"), reader.required("state"), reader.required("balance")};
    }
};

template <>
struct Payload<Balance> {
    static constexpr std::array<std::string_view, 2> members{"balance", "holder"};
    static Balance read(MemberReader& reader) {
        return Balance{reader.required("balance"), reader.optional("holder")};
    }
};

template <>
struct Payload<Topup> {
    // "balance" may be absent here, yet it is listed so that a repeated one is still refused.
    static constexpr std::array<std::string_view, 3> members{"uuid", "state", "balance"};
    static Topup read(MemberReader& reader) {
        return Topup{reader.required("uuid"), reader.required("state"), reader.optional("balance")};
    }
};

template <class T>
Decoded<T> decode(std::string_view body) {
    PLENKO_TRY(document, parse_checked(body, Payload<T>::members));
    // Tested before the lookup, because find() on a non-object just returns end() and a body of []
    // would then be reported as lacking "data".
    if (!document.is_object()) {
        return std::unexpected(std::string("expected a JSON object, found ") + document.type_name());
    }
    const auto data = document.find("data");
    if (data == document.end()) {
        return std::unexpected(std::string("member \"data\" is missing"));
    }
    if (!data->is_object()) {
        return std::unexpected(std::string("member \"data\" must be an object, found ") + data->type_name());
    }
    MemberReader reader(*data);
    T payload = Payload<T>::read(reader);
    // Must come before the payload is returned: after a failure the record holds empty
    // placeholders.
    if (reader.failure()) {
        return std::unexpected(*reader.failure());
    }
    return payload;
}

}  // namespace

template <class T>
ApiResult<T> decode_envelope(std::string_view body) {
    try {
        auto decoded = decode<T>(body);
        if (!decoded) {
            return std::unexpected(ApiError::transport("decoding response body: " + decoded.error()));
        }
        return std::move(*decoded);
    } catch (const std::exception& error) {
        // Only running out of memory is left to throw here.
        return std::unexpected(ApiError::transport(std::string("decoding response body: ") + error.what()));
    }
}

// The template's definition is visible only in this file, so other files can link against just
// these instantiations. A new record needs a line here as well as a Payload specialisation.
template ApiResult<Vend> decode_envelope<Vend>(std::string_view body);
template ApiResult<Balance> decode_envelope<Balance>(std::string_view body);
template ApiResult<Topup> decode_envelope<Topup>(std::string_view body);

}  // namespace plenko
