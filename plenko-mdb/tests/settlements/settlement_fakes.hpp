#pragma once

// A clock that moves only when a test says so, and a backend that answers settlements as a
// test scripts them, for the retry queue's tests.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plenko-mdb/src/settlement_queue.hpp"
#include "plenko-mdb/src/settlement_stores.hpp"

namespace plenko::test {

class FakeClock {
public:
    [[nodiscard]] SettlementClock function() {
        return [this] { return now_; };
    }
    void advance(std::chrono::seconds step) {
        now_.monotonic += step;
        now_.unix_seconds += step.count();
    }
    [[nodiscard]] const Moment& now() const noexcept { return now_; }

private:
    Moment now_{std::chrono::steady_clock::time_point{} + std::chrono::hours(1), 1'700'000'000};
};

// Takes every settlement unless told otherwise; records every request in order.
class ScriptedBackend {
public:
    // Every request is answered with `error` until outage_over().
    void outage(ApiError error) { outage_ = std::move(error); }
    void outage_over() { outage_.reset(); }
    // Requests for this UUID are answered with `error`.
    void refuse(const std::string& uuid, ApiError error) {
        answers_.insert_or_assign(uuid, std::move(error));
    }

    [[nodiscard]] SettleFn settle() {
        return [this](SettlementKind kind, const std::string& uuid) -> ApiResult<void> {
            requests.emplace_back(kind, uuid);
            if (outage_) {
                return std::unexpected(*outage_);
            }
            if (const auto answer = answers_.find(uuid); answer != answers_.end()) {
                return std::unexpected(answer->second);
            }
            return {};
        };
    }

    // The UUIDs requested since the last call, in order.
    [[nodiscard]] std::vector<std::string> take_requested_uuids() {
        std::vector<std::string> uuids;
        for (const auto& request : requests) {
            uuids.push_back(request.second);
        }
        requests.clear();
        return uuids;
    }

    std::vector<std::pair<SettlementKind, std::string>> requests;

private:
    std::optional<ApiError> outage_;
    std::map<std::string, ApiError> answers_;
};

}  // namespace plenko::test
