/*
 * Turns the facts of one top-up into a log record that says the same thing twice: as a readable
 * message and as separate fields. Parts that are not known are left out of both.
 */
#include "plenko-topup/src/topup_facts.hpp"

#include "plenko-topup/src/money.hpp"

namespace plenko {

LogRecord topup_record(const TopupFacts& facts, TopupEnd end, std::string_view reason) {
    const std::string_view state = topup_state(end);
    std::string message = "top-up " + std::string(state);
    if (!reason.empty()) {
        message.append(" (").append(reason).append(")");
    }
    message += ": card " + facts.uid;
    if (facts.amount) {
        message += ", " + cents_to_decimal(*facts.amount);
    }
    if (facts.key) {
        message += ", key " + *facts.key;
    }
    if (facts.intent_lost) {
        message += "; intent answer lost";
    }

    // Only an unconfirmed end is raised to a warning; a failed or cancelled one stays at info.
    const Priority priority = end == TopupEnd::Unconfirmed ? Priority::Warning : Priority::Info;
    // The message is moved into the record here, so it has to be complete by this point.
    LogRecord record = LogRecord::journal_only(std::move(message), priority);
    record.field(fields::event, "topup").field(fields::outcome, state);
    if (!reason.empty()) {
        record.field(fields::reason, reason);
    }
    record.field(fields::uid, facts.uid);
    if (facts.amount) {
        record.field(fields::amount, cents_to_decimal(*facts.amount));
    }
    if (facts.key) {
        record.field(fields::uuid, *facts.key);
    }
    if (facts.intent_lost) {
        record.field(fields::intent, "lost");
    }
    record.field(fields::balance_usec, facts.balance_time);
    // The pairs refer to the optionals inside facts instead of copying them.
    const std::pair<FieldName, const std::optional<FlowClock::Duration>&> phases[] = {
        {fields::choice_usec, facts.choice_time},
        {fields::intent_usec, facts.intent_time},
        {fields::payment_usec, facts.payment_time},
    };
    // A phase the top-up never reached gets no field, which keeps it distinct from one that took
    // zero time.
    for (const auto& [name, time] : phases) {
        if (time) {
            record.field(name, *time);
        }
    }
    return record;
}

}  // namespace plenko
