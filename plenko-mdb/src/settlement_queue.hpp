#pragma once

// The settlements the daemon owes the backend, and the rules for sending them again with the
// same UUID until the backend answers. The session names each one before its first request;
// whatever it does not settle is retried between later cycles, oldest first. Retries are paced
// so that an outage costs customers little: each settlement is tried at most once per retry
// interval, a round ends at the first attempt that meets an outage, and after that no retry goes
// out for one interval, whatever the queue holds.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plenko-core/src/error.hpp"
#include "plenko-mdb/src/settlement.hpp"

namespace plenko {

// How long a pending settlement waits between attempts, and how long retries rest after an
// outage.
constexpr std::chrono::seconds kSettlementRetryInterval{30};

// One point in time on both clocks: the monotonic one paces the retries, the wall clock dates
// the settlements for their age in logs.
struct Moment {
    std::chrono::steady_clock::time_point monotonic;
    std::int64_t unix_seconds = 0;

    [[nodiscard]] static Moment current();
};

using SettlementClock = std::function<Moment()>;

// Sends one settlement to the backend; only whether it succeeded matters.
using SettleFn = std::function<ApiResult<void>(SettlementKind kind, const std::string& uuid)>;

// Settles through a client with the backend's `commit` and `release` calls (OstrumClient in
// the daemon). The client must outlive the returned function.
template <class Client>
[[nodiscard]] SettleFn settle_through(Client& client) {
    return [&client](SettlementKind kind, const std::string& uuid) -> ApiResult<void> {
        auto answer = kind == SettlementKind::Commit ? client.commit(uuid) : client.release(uuid);
        if (!answer) {
            return std::unexpected(answer.error());
        }
        return {};
    };
}

// One attempt of a round, for the log.
struct SettlementAttempt {
    PendingSettlement settlement;   // `attempts` includes this one
    std::chrono::seconds age{0};    // since it was first kept, by the wall clock
    std::optional<ApiError> error;  // absent when the backend took it
};

struct RetryRound {
    std::vector<SettlementAttempt> settled;
    // The backend answered that it will never take these (for example an unknown UUID, or a
    // release of a reservation already committed); they are given up.
    std::vector<SettlementAttempt> refused;
    // The attempt that found the backend unreachable or unwilling for now; it ended the round.
    std::optional<SettlementAttempt> deferred;
    // Writes to the store that failed; the queue itself went on in memory.
    std::vector<PlenkoError> store_errors;
    std::size_t still_pending = 0;
};

// How much of the backend's time one round may take.
struct RoundLimits {
    // Requests at most; between two cycles one, so that no customer waits for more.
    std::size_t requests = SIZE_MAX;
    // Asked before each request; true ends the round.
    std::function<bool()> stop = {};
};

class SettlementQueue final : public OwedSettlements {
public:
    // Takes over the store and what it holds. Settlements found there are due at once; later
    // ones wait `retry_interval` between attempts, and every retry waits that long after an
    // outage.
    [[nodiscard]] static Result<SettlementQueue> load(
        std::unique_ptr<SettlementStore> store, SettlementClock clock = Moment::current,
        std::chrono::steady_clock::duration retry_interval = kSettlementRetryInterval);

    // Kept before the first request. When the store fails the settlement is still retried while
    // the process lives, and the store's error is returned for the log. A UUID that is already
    // owed stays as it is.
    [[nodiscard]] Result<void> owe(PendingSettlement settlement) override;
    [[nodiscard]] Result<void> settled(std::string_view uuid) override;
    // As the session has just tried it, its first retry is due one interval later; an outage
    // rests every retry for an interval.
    void still_owed(std::string_view uuid, const ApiError& last_answer) override;

    // One round: tries every settlement that is due, oldest first, within `limits`, until one
    // attempt meets an outage or a refusal that may change. Nothing is sent while retries rest.
    RetryRound retry_due(const SettleFn& settle, const RoundLimits& limits = {});

    // The last chance of settlements that die with the process: each is tried once more,
    // whatever the pacing, until `budget` has passed (a request under way is not cut short).
    RetryRound last_try(const SettleFn& settle, std::chrono::steady_clock::duration budget);

    [[nodiscard]] std::size_t count() const noexcept { return pending_.size(); }
    // When the oldest settlement still owed was kept (seconds since the Unix epoch); nothing
    // when none is owed.
    [[nodiscard]] std::optional<std::int64_t> oldest_kept_at() const noexcept {
        return pending_.empty() ? std::nullopt : std::optional(pending_.front().settlement.kept_at);
    }
    [[nodiscard]] std::vector<PendingSettlement> owed() const;
    // Whether what is owed survives the process.
    [[nodiscard]] bool durable() const noexcept { return store_->durable(); }
    // What the store mended on its own since the last call, for the log.
    [[nodiscard]] std::optional<std::string> take_store_notice() { return store_->take_notice(); }

private:
    struct Pending {
        PendingSettlement settlement;
        // The last attempt; none for a settlement loaded at start, which is due at once.
        std::optional<std::chrono::steady_clock::time_point> last_attempt;
    };

    SettlementQueue(std::unique_ptr<SettlementStore> store, SettlementClock clock,
                    std::chrono::steady_clock::duration retry_interval,
                    std::vector<PendingSettlement> loaded);

    [[nodiscard]] bool is_due(const Pending& pending, std::chrono::steady_clock::time_point now) const;
    // Sends one attempt and notes its outcome in `round`; false when the attempt ends the round.
    bool attempt(std::vector<Pending>::iterator& next, const SettleFn& settle, Moment& now,
                 RetryRound& round);

    std::unique_ptr<SettlementStore> store_;
    SettlementClock clock_;
    std::chrono::steady_clock::duration retry_interval_;
    std::vector<Pending> pending_;  // oldest first
    // Until when retries rest after an outage.
    std::optional<std::chrono::steady_clock::time_point> resting_until_;
};

}  // namespace plenko
