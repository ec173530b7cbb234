#include "plenko-mdb/src/settlement_queue.hpp"

#include <algorithm>

namespace plenko {

namespace {

std::chrono::seconds age_at(const PendingSettlement& settlement, const Moment& now) {
    // A wall clock set back must not make an age negative.
    return std::chrono::seconds(std::max<std::int64_t>(0, now.unix_seconds - settlement.kept_at));
}

void note_store_result(RetryRound& round, const Result<void>& written) {
    if (!written) {
        round.store_errors.push_back(written.error());
    }
}

}  // namespace

Moment Moment::current() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return Moment{std::chrono::steady_clock::now(),
                  std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count()};
}

PendingSettlements::PendingSettlements(std::unique_ptr<SettlementStore> store, SettlementClock clock,
                                       std::chrono::steady_clock::duration retry_interval,
                                       std::vector<PendingSettlement> loaded)
    : store_(std::move(store)), clock_(std::move(clock)), retry_interval_(retry_interval) {
    pending_.reserve(loaded.size());
    for (auto& settlement : loaded) {
        pending_.push_back(Pending{std::move(settlement), std::nullopt});
    }
}

Result<PendingSettlements> PendingSettlements::load(std::unique_ptr<SettlementStore> store,
                                                    SettlementClock clock,
                                                    std::chrono::steady_clock::duration retry_interval) {
    auto loaded = store->load();
    if (!loaded) {
        return std::unexpected(loaded.error());
    }
    return PendingSettlements(std::move(store), std::move(clock), retry_interval, std::move(*loaded));
}

Result<void> PendingSettlements::keep(std::string uuid, SettlementKind kind) {
    if (std::ranges::any_of(pending_,
                            [&uuid](const Pending& pending) { return pending.settlement.uuid == uuid; })) {
        return {};
    }
    const Moment now = clock_();
    PendingSettlement settlement{
        .uuid = std::move(uuid), .kind = kind, .kept_at = now.unix_seconds, .attempts = 0};
    auto added = store_->add(settlement);
    pending_.push_back(Pending{std::move(settlement), now.monotonic});
    return added;
}

RetryRound PendingSettlements::retry_due(const SettleFn& settle) {
    RetryRound round;
    Moment now = clock_();
    for (auto next = pending_.begin(); next != pending_.end();) {
        if (next->last_attempt && now.monotonic - *next->last_attempt < retry_interval_) {
            ++next;
            continue;
        }
        PendingSettlement& settlement = next->settlement;
        next->last_attempt = now.monotonic;
        ++settlement.attempts;
        auto answer = settle(settlement.kind, settlement.uuid);
        SettlementAttempt attempt{settlement, age_at(settlement, now), std::nullopt};
        // A request may take seconds; the next attempt is stamped with its own start.
        now = clock_();
        if (!answer) {
            attempt.error = answer.error();
            if (leaves_settlement_open(answer.error())) {
                note_store_result(round, store_->set_attempts(settlement.uuid, settlement.attempts));
                round.deferred = std::move(attempt);
                break;
            }
        }
        note_store_result(round, store_->remove(settlement.uuid));
        (answer ? round.settled : round.refused).push_back(std::move(attempt));
        next = pending_.erase(next);
    }
    round.still_pending = pending_.size();
    return round;
}

}  // namespace plenko
