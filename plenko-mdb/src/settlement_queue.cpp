/*
 * Holds the owed settlements in memory, writes additions, removals and retry counts through to the
 * store, and resends what is due. The session's calls fill and empty the vector; retry_due and
 * last_try walk it through attempt, which sends one request and then erases the entry or steps
 * past it. A failed store write does not stop the queue, because the entries in memory drive the
 * retries. Pacing rests on two monotonic marks: last_attempt in each entry and resting_until_ for
 * the whole queue.
 */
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

SettlementQueue::SettlementQueue(std::unique_ptr<SettlementStore> store, SettlementClock clock,
                                 std::chrono::steady_clock::duration retry_interval,
                                 std::vector<PendingSettlement> loaded)
    : store_(std::move(store)), clock_(std::move(clock)), retry_interval_(retry_interval) {
    pending_.reserve(loaded.size());
    for (auto& settlement : loaded) {
        pending_.push_back(Pending{std::move(settlement), std::nullopt});
    }
}

Result<SettlementQueue> SettlementQueue::load(std::unique_ptr<SettlementStore> store, SettlementClock clock,
                                              std::chrono::steady_clock::duration retry_interval) {
    auto loaded = store->load();
    if (!loaded) {
        return std::unexpected(loaded.error());
    }
    return SettlementQueue(std::move(store), std::move(clock), retry_interval, std::move(*loaded));
}

Result<void> SettlementQueue::owe(PendingSettlement settlement) {
    if (std::ranges::any_of(pending_, [&settlement](const Pending& pending) {
            return pending.settlement.uuid == settlement.uuid;
        })) {
        // A repeated call neither renews the kept_at date nor resets the retries already counted.
        return {};
    }
    const Moment now = clock_();
    settlement.kept_at = now.unix_seconds;
    settlement.attempts = 0;
    // The store is written before the move below empties the settlement. Its error is only
    // returned, so the entry joins pending_ either way.
    auto added = store_->add(settlement);
    pending_.push_back(Pending{std::move(settlement), now.monotonic});
    return added;
}

Result<void> SettlementQueue::settled(std::string_view uuid) {
    std::erase_if(pending_, [uuid](const Pending& pending) { return pending.settlement.uuid == uuid; });
    return store_->remove(uuid);
}

void SettlementQueue::still_owed(std::string_view uuid, const ApiError& last_answer) {
    const Moment now = clock_();
    for (Pending& pending : pending_) {
        if (pending.settlement.uuid == uuid) {
            pending.last_attempt = now.monotonic;
        }
    }
    if (is_outage(classify_failure(last_answer))) {
        resting_until_ = now.monotonic + retry_interval_;
    }
}

// With an interval of 30 s, an entry tried at 100 s is not yet due at 129 s and is due at 130 s.
bool SettlementQueue::is_due(const Pending& pending, std::chrono::steady_clock::time_point now) const {
    return !pending.last_attempt || now - *pending.last_attempt >= retry_interval_;
}

// Leaves `next` on the entry to look at next in either case: erase returns the follower, and a
// deferred entry is stepped over. Callers must not advance it again.
bool SettlementQueue::attempt(std::vector<Pending>::iterator& next, const SettleFn& settle, Moment& now,
                              RetryRound& round) {
    PendingSettlement& settlement = next->settlement;
    next->last_attempt = now.monotonic;
    ++settlement.attempts;
    auto answer = settle(settlement.kind, settlement.uuid);
    // Copied after the count went up, because the erase below destroys the original.
    SettlementAttempt tried{settlement, age_at(settlement, now), std::nullopt};
    // A request may take seconds; the next attempt is stamped with its own start.
    now = clock_();
    if (!answer) {
        tried.error = answer.error();
        if (leaves_settlement_open(answer.error())) {
            note_store_result(round, store_->set_attempts(settlement.uuid, settlement.attempts));
            if (is_outage(classify_failure(answer.error()))) {
                // The rest is counted from the answer, not from the sending: a request sent at 0 s
                // that fails at 10 s rests retries until 40 s, while last_attempt stays at 0 s.
                resting_until_ = now.monotonic + retry_interval_;
            }
            round.deferred = std::move(tried);
            ++next;
            return false;
        }
    }
    note_store_result(round, store_->remove(settlement.uuid));
    (answer ? round.settled : round.refused).push_back(std::move(tried));
    next = pending_.erase(next);
    return true;
}

RetryRound SettlementQueue::retry_due(const SettleFn& settle, const RoundLimits& limits) {
    RetryRound round;
    Moment now = clock_();
    if (resting_until_ && now.monotonic < *resting_until_) {
        round.still_pending = pending_.size();
        return round;
    }
    resting_until_.reset();
    std::size_t sent = 0;
    for (auto next = pending_.begin(); next != pending_.end() && sent < limits.requests;) {
        // Skipping costs no request, so with a limit of one a due entry behind a recently tried
        // one is still reached.
        if (!is_due(*next, now.monotonic)) {
            ++next;
            continue;
        }
        if (limits.stop && limits.stop()) {
            break;
        }
        ++sent;
        if (!attempt(next, settle, now, round)) {
            break;
        }
    }
    round.still_pending = pending_.size();
    return round;
}

RetryRound SettlementQueue::last_try(const SettleFn& settle, std::chrono::steady_clock::duration budget) {
    RetryRound round;
    Moment now = clock_();
    const auto end = now.monotonic + budget;
    // attempt moves `now` forward, so the budget is checked against the time of the last answer.
    for (auto next = pending_.begin(); next != pending_.end() && now.monotonic < end;) {
        // An outage ends a last try as it ends any round: the next request would meet it too.
        if (!attempt(next, settle, now, round) && is_outage(classify_failure(*round.deferred->error))) {
            break;
        }
    }
    round.still_pending = pending_.size();
    return round;
}

std::vector<PendingSettlement> SettlementQueue::owed() const {
    std::vector<PendingSettlement> owed;
    owed.reserve(pending_.size());
    for (const Pending& pending : pending_) {
        owed.push_back(pending.settlement);
    }
    return owed;
}

}  // namespace plenko
