#pragma once

// Commits and releases that the backend did not take during their cycle. The session keeps
// them here and they are retried with the same UUID between later cycles, oldest first, until
// the backend answers. Retries are paced so that an outage costs customers little: each
// settlement is tried at most once per retry interval, and a round ends at the first attempt
// that finds the backend unreachable, so a round sends at most one request into an outage.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plenko-core/src/error.hpp"
#include "plenko-mdb/src/settlement.hpp"
#include "plenko-mdb/src/settlement_store.hpp"

namespace plenko {

// How long a pending settlement waits between attempts.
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

class PendingSettlements final : public UnsettledVends {
public:
    // Takes over the store and what it holds. Settlements found there are due at once; later
    // ones wait `retry_interval` between attempts.
    [[nodiscard]] static Result<PendingSettlements> load(
        std::unique_ptr<SettlementStore> store, SettlementClock clock = Moment::current,
        std::chrono::steady_clock::duration retry_interval = kSettlementRetryInterval);

    // Keeps a settlement the session could not finish. As the session has just tried it, its
    // first retry is due one interval later. When the store fails the settlement is still
    // retried while the process lives, and the store's error is returned for the log. A UUID
    // that is already pending stays as it is.
    [[nodiscard]] Result<void> keep(std::string uuid, SettlementKind kind) override;

    // One round between cycles: tries every settlement that is due, oldest first, until one
    // attempt finds the backend unreachable.
    RetryRound retry_due(const SettleFn& settle);

    [[nodiscard]] std::size_t count() const noexcept { return pending_.size(); }
    // When the oldest settlement still owed was kept (seconds since the Unix epoch); nothing
    // when none is owed.
    [[nodiscard]] std::optional<std::int64_t> oldest_kept_at() const noexcept {
        return pending_.empty() ? std::nullopt : std::optional(pending_.front().settlement.kept_at);
    }

private:
    struct Pending {
        PendingSettlement settlement;
        // The last attempt; none for a settlement loaded at start, which is due at once.
        std::optional<std::chrono::steady_clock::time_point> last_attempt;
    };

    PendingSettlements(std::unique_ptr<SettlementStore> store, SettlementClock clock,
                       std::chrono::steady_clock::duration retry_interval,
                       std::vector<PendingSettlement> loaded);

    std::unique_ptr<SettlementStore> store_;
    SettlementClock clock_;
    std::chrono::steady_clock::duration retry_interval_;
    std::vector<Pending> pending_;  // oldest first
};

}  // namespace plenko
