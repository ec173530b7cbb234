#pragma once

// What the fake ostrum service received, in the forms the daemon's tests and its soak state it.

#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "testing/src/ostrum/fake_ostrum.hpp"

namespace plenko::testing {

// The UUID a vend request's body names; empty when it names none.
inline std::string uuid_of(const RecordedRequest& request) {
    const auto body = request.json_body();
    if (body.is_object() && body.contains("uuid") && body["uuid"].is_string()) {
        return body["uuid"].get<std::string>();
    }
    return {};
}

inline bool is_uuid_v4(const std::string& text) {
    static const std::regex pattern("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_match(text, pattern);
}

// The requests as "METHOD /path?query body", with the vend's UUID (taken from the first
// reserve) written as <uuid>, so that a table can state them exactly and a request naming any
// other UUID stands out.
struct BackendView {
    std::vector<std::string> requests;
    std::optional<std::string> uuid;
};

inline BackendView backend_view(const std::vector<RecordedRequest>& requests) {
    BackendView view;
    for (const RecordedRequest& request : requests) {
        if (const std::string uuid = uuid_of(request);
            !view.uuid && request.endpoint == Endpoint::Reserve && !uuid.empty()) {
            view.uuid = uuid;
        }
    }
    for (const RecordedRequest& request : requests) {
        std::string text = request.method + " " + request.path;
        if (!request.query.empty()) {
            text += "?" + request.query;
        }
        if (!request.body.empty()) {
            text += " " + request.body;
        }
        if (view.uuid) {
            for (auto at = text.find(*view.uuid); at != std::string::npos; at = text.find(*view.uuid)) {
                text.replace(at, view.uuid->size(), "<uuid>");
            }
        }
        view.requests.push_back(std::move(text));
    }
    return view;
}

}  // namespace plenko::testing
