// What operators see of the real daemon besides standard error: native journal entries when
// standard error is the journal (through a stand-in journal socket in a private mount
// namespace, never the machine's journal), the service manager's notifications, and the
// metrics file for node_exporter.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "plenko-core/src/ops/metrics_file.hpp"
#include "testing/src/daemon/daemon_rig.hpp"
#include "testing/src/files/file_rewrites.hpp"
#include "testing/src/journal/journal_capture.hpp"
#include "testing/src/journal/private_journal.hpp"
#include "testing/src/metrics/prometheus_parser.hpp"
#include "testing/src/notify/notify_listener.hpp"
#include "testing/src/process/scoped_env.hpp"

namespace plenko::test {
namespace {

using namespace plenko::testing;
using namespace std::chrono_literals;

using Match = ScriptedBoard::Match;

// One customer per way a cycle can end, presented in this order, each once the daemon waits for
// the next customer's card.
const std::string kFailing = "0E0E0E0E";    // the backend fails the balance query: an error
const std::string kBuyer = kUid;            // buys item 12 for 1.50: Committed
const std::string kShort = "0B0B0B0B";      // 1.00 is not enough for 1.50: Denied
const std::string kUnlucky = "0A0A0A0A";    // the machine fails to dispense item 7: Released
const std::string kUndecided = "0D0D0D0D";  // the machine ends the session: SessionTimeout
const std::string kStranger = "0C0C0C0C";   // unknown to the backend: NoCard

// The board and the backend for one cycle of each outcome, and an idle one after them.
void script_each_outcome(DaemonRig& rig) {
    rig.answer_handshake();
    const auto select = [&rig](const std::string& start, const std::string& request) {
        rig.board.answer(Match::Equals, start, {ScriptedBoard::line(request)});
    };
    select("C,START,12.50", "c,STATUS,VEND,1.50,12");
    select("C,START,1.00", "c,STATUS,VEND,1.50,12");
    select("C,START,3.00", "c,STATUS,VEND,2.00,7");
    select("C,START,5.00", "c,ERR,VEND 5");
    rig.board.answer("C,VEND,1.50", {"c,VEND,SUCCESS"});
    rig.board.answer("C,VEND,2.00", {"c,ERR,VEND 3"});

    rig.ostrum.add_card(kFailing, "9.00");
    rig.ostrum.add_card(kBuyer, "12.50");
    rig.ostrum.add_card(kShort, "1.00");
    rig.ostrum.add_card(kUnlucky, "3.00");
    rig.ostrum.add_card(kUndecided, "5.00");
    rig.ostrum.fail_next(Endpoint::Balance, Fault::respond(500));
}

// The customers of script_each_outcome, one after the other. A card shown while the daemon
// serves someone else is dropped, so each waits until the one before has been served: every
// cycle begins with "C,1", and two of them after a card mean that its cycle has ended.
void present_each_customer(const DaemonRig& rig) {
    const auto enables = [&rig] { return std::ranges::count(rig.board.received(), std::string("C,1")); };
    for (const std::string& uid : {kFailing, kBuyer, kShort, kUnlucky, kUndecided, kStranger}) {
        const auto before = enables();
        ASSERT_TRUE(rig.cards.present(uid));
        ASSERT_TRUE(rig.board.wait_until(
            [before](const std::vector<std::string>& lines) {
                return std::ranges::count(lines, std::string("C,1")) >= before + 2;
            },
            kPatience))
            << uid << ": " << ::testing::PrintToString(rig.board.received());
    }
}

// Once the stranger's cycle has ended and an idle one has too, every card cycle has been
// reported: each cycle's line and metrics come before the next cycle's "C,1".
bool wait_for_an_idle_cycle_after_the_stranger(const DaemonRig& rig) {
    return rig.board.wait_until(
        [](const std::vector<std::string>& lines) {
            const auto display = std::ranges::find(lines, "C,DISPLAY,Unbekannte Karte");
            return std::count(display, lines.end(), std::string("C,1")) >= 2;
        },
        kPatience);
}

std::string binary() {
    return PLENKO_MDB_BINARY;
}

// The daemon run to an orderly stop through run_with_private_journal.
struct JournalRun {
    std::optional<std::string> refused;  // why there was no private mount namespace
    std::vector<JournalEntry> entries;
    std::vector<std::string> stderr_lines;
    std::string backend;  // how the start should name the backend: scheme, host and port
};

// The customers come one after the other with empty polls between them: those before the last
// customer are left out, so that the rest reads as one customer after the other.
void leave_out_polls_between_customers(JournalRun& run) {
    const auto empty_poll_line = [](const std::string& line) { return line == "cycle: NoCard"; };
    const auto last_line =
        std::find_if_not(run.stderr_lines.rbegin(), run.stderr_lines.rend(), empty_poll_line);
    const auto lines_end = last_line.base();
    run.stderr_lines.erase(std::remove_if(run.stderr_lines.begin(), lines_end, empty_poll_line), lines_end);

    const auto customer = [](const JournalEntry& entry) {
        return entry.value("PLENKO_EVENT") == "cycle" && entry.value("PLENKO_UID").has_value();
    };
    const auto empty_poll = [](const JournalEntry& entry) {
        return entry.value("PLENKO_EVENT") == "cycle" && !entry.value("PLENKO_UID").has_value();
    };
    const auto last_customer = std::find_if(run.entries.rbegin(), run.entries.rend(), customer);
    const auto entries_end = last_customer.base();
    run.entries.erase(std::remove_if(run.entries.begin(), entries_end, empty_poll), entries_end);
}

// The daemon of `rig` run in a private journal until `ready` says so (or gives up), then
// stopped in order with SIGTERM.
JournalRun run_in_private_journal(DaemonRig& rig, JournalStream stream,
                                  const std::function<bool(const DaemonRig&)>& ready) {
    auto capture = JournalCapture::bind(rig.dir.path() / "journal.socket");
    EXPECT_TRUE(capture.has_value()) << capture.error();
    if (!capture) {
        return {};
    }
    const ScopedEnvVar config("PLENKO_CONFIG",
                              rig.dir.write_file("plenko.toml", to_toml(rig.config)).string());

    PrivateJournalRun run;
    const std::string emulator = PLENKO_TEST_EMULATOR;
    run.program = emulator.empty() ? binary() : emulator;
    if (!emulator.empty()) {
        run.arguments = {binary()};
    }
    run.capture_socket = capture->path();
    run.journal_stream = stream;
    run.stderr_file = rig.dir.path() / "stderr";
    std::promise<pid_t> started;
    run.while_running = [&started](pid_t pid) { started.set_value(pid); };

    auto pid = started.get_future();
    auto ran = std::async(std::launch::async, [&run] { return run_with_private_journal(run); });
    // A refused namespace ends the run without a start.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (pid.wait_for(50ms) != std::future_status::ready && ran.wait_for(0s) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
    }
    // The socket queues only a few datagrams before the daemon's next entry would wait, and the
    // customers come one after the other: the entries are collected as they arrive.
    std::vector<JournalEntry> collected;
    std::atomic<bool> run_over = false;
    std::thread collector([&] {
        for (bool last = false; !last;) {
            last = run_over;
            if (auto entries = capture->drain()) {
                collected.insert(collected.end(), entries->begin(), entries->end());
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    if (pid.wait_for(0s) == std::future_status::ready) {
        EXPECT_TRUE(ready(rig)) << ::testing::PrintToString(rig.board.received());
        EXPECT_EQ(::kill(pid.get(), SIGTERM), 0);
    }
    const auto exit = ran.get();
    run_over = true;
    collector.join();
    JournalRun result;
    if (!exit && exit.error().kind == IsolationFailure::Kind::Refused) {
        result.refused = exit.error().text;
        return result;
    }
    EXPECT_TRUE(exit && exit->succeeded())
        << (exit ? "wait status " + std::to_string(exit->wait_status) : exit.error().text);
    result.entries = std::move(collected);
    const std::string text = rig.dir.read_file("stderr");
    for (std::size_t start = 0, end = 0; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
        result.stderr_lines.push_back(text.substr(start, end - start));
    }
    leave_out_polls_between_customers(result);
    return result;
}

// A password that must never be seen in any output.
const std::string kUrlPassword = "hunter2";

// The base URL of the rig's backend with a user name and password written into it.
std::string with_credentials(const std::string& base_url) {
    const auto authority = base_url.find("://") + 3;
    return base_url.substr(0, authority) + "operator:" + kUrlPassword + "@" + base_url.substr(authority);
}

JournalRun run_each_outcome_in_private_journal(JournalStream stream) {
    DaemonRig rig(ScriptedBoard::Link::Tcp);
    script_each_outcome(rig);
    rig.config.ostrum.base_url = with_credentials(rig.config.ostrum.base_url);
    JournalRun run = run_in_private_journal(rig, stream, [](const DaemonRig& running) {
        present_each_customer(running);
        return wait_for_an_idle_cycle_after_the_stranger(running);
    });
    run.backend = "http://127.0.0.1:" + std::to_string(rig.ostrum.port());
    return run;
}

// Repeated idle lines collapsed into one: how many idle cycles run depends on the machine.
std::vector<std::string> collapsed(std::vector<std::string> lines) {
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    return lines;
}

struct ExpectedCycle {
    std::string message;
    std::string priority;
    std::optional<std::string> uid;
    std::optional<std::string> item;
    std::optional<std::string> amount;
    std::optional<std::string> reason;
    std::vector<std::string> phases;  // the *_USEC fields besides PLENKO_CYCLE_USEC
};

const std::vector<std::string> kEveryPhase = {"PLENKO_CARD_USEC",      "PLENKO_BALANCE_USEC",
                                              "PLENKO_SELECTION_USEC", "PLENKO_RESERVE_USEC",
                                              "PLENKO_DISPENSE_USEC",  "PLENKO_SETTLE_USEC"};
const std::vector<std::string> kUpToReserve = {"PLENKO_CARD_USEC", "PLENKO_BALANCE_USEC",
                                               "PLENKO_SELECTION_USEC", "PLENKO_RESERVE_USEC"};

const ExpectedCycle kCycles[] = {
    {"error: api: http 500", "3", kFailing, {}, {}, {}, {"PLENKO_CARD_USEC", "PLENKO_BALANCE_USEC"}},
    {"cycle: Committed", "6", kBuyer, "12", "1.50", {}, kEveryPhase},
    {"cycle: Denied", "6", kShort, "12", "1.50",
     "refused by the backend with 422: unprocessable: insufficient funds", kUpToReserve},
    {"cycle: Released", "6", kUnlucky, "7", "2.00", "ERR,VEND 3", kEveryPhase},
    {"cycle: SessionTimeout",
     "6",
     kUndecided,
     {},
     {},
     "the machine ended the session (ERR,VEND 5)",
     {"PLENKO_CARD_USEC", "PLENKO_BALANCE_USEC", "PLENKO_SELECTION_USEC"}},
    {"cycle: NoCard",
     "6",
     kStranger,
     {},
     {},
     "card unknown to the backend",
     {"PLENKO_CARD_USEC", "PLENKO_BALANCE_USEC"}},
    {"cycle: NoCard", "7", {}, {}, {}, {}, {"PLENKO_CARD_USEC"}},
};

std::vector<std::string> usec_fields(const JournalEntry& entry) {
    std::vector<std::string> names;
    for (const auto& [name, value] : entry.fields) {
        if (name.ends_with("_USEC") && name != "PLENKO_CYCLE_USEC") {
            names.push_back(name);
        }
    }
    return names;
}

TEST(JournalTest, CycleEntriesCarryTheStandardErrorLinesWithPriorityAndFields) {
    const JournalRun plain = run_each_outcome_in_private_journal(JournalStream::Unset);
    if (plain.refused) {
        GTEST_SKIP() << "no private mount namespace for a stand-in journal socket: " << *plain.refused;
    }
    const JournalRun journal = run_each_outcome_in_private_journal(JournalStream::StandardError);
    ASSERT_FALSE(::testing::Test::HasFailure());

    // Without the journal: today's lines and nothing else, and no entry.
    EXPECT_TRUE(plain.entries.empty());
    std::vector<std::string> expected_lines;
    for (const ExpectedCycle& cycle : kCycles) {
        expected_lines.push_back(cycle.message);
    }
    EXPECT_EQ(collapsed(plain.stderr_lines), collapsed(expected_lines));

    // With it: nothing on standard error, and each line's entry with its priority and fields.
    EXPECT_TRUE(journal.stderr_lines.empty()) << ::testing::PrintToString(journal.stderr_lines);
    std::vector<JournalEntry> cycles;
    std::map<std::string, std::string> priority_of_event;
    for (const JournalEntry& entry : journal.entries) {
        const auto event = entry.value("PLENKO_EVENT").value_or("");
        if (event == "cycle") {
            cycles.push_back(entry);
        } else {
            priority_of_event.emplace(event, entry.value("PRIORITY").value_or(""));
        }
    }
    std::vector<std::string> messages;
    for (const JournalEntry& entry : cycles) {
        messages.push_back(entry.value("MESSAGE").value_or("(none)"));
    }
    EXPECT_EQ(collapsed(messages), collapsed(plain.stderr_lines));

    ASSERT_GE(cycles.size(), std::size(kCycles));
    for (std::size_t i = 0; i < cycles.size(); ++i) {
        const ExpectedCycle& expected = kCycles[std::min(i, std::size(kCycles) - 1)];
        const JournalEntry& entry = cycles[i];
        SCOPED_TRACE(expected.message + " (entry " + std::to_string(i) + ")");
        EXPECT_EQ(entry.value("MESSAGE"), expected.message);
        EXPECT_EQ(entry.value("PRIORITY"), expected.priority);
        EXPECT_EQ(entry.value("PLENKO_UID"), expected.uid);
        EXPECT_EQ(entry.value("PLENKO_ITEM"), expected.item);
        EXPECT_EQ(entry.value("PLENKO_AMOUNT"), expected.amount);
        EXPECT_EQ(entry.value("PLENKO_REASON"), expected.reason);
        EXPECT_EQ(entry.value("PLENKO_UUID").has_value(), expected.item.has_value());
        if (const auto uuid = entry.value("PLENKO_UUID")) {
            EXPECT_TRUE(is_uuid_v4(*uuid)) << *uuid;
        }
        EXPECT_EQ(usec_fields(entry), expected.phases);
        EXPECT_TRUE(entry.value("PLENKO_CYCLE_USEC").has_value());
    }

    // The journal alone hears of the start and of the backend's outage and return.
    EXPECT_EQ(priority_of_event["start"], "6");
    EXPECT_EQ(priority_of_event["backend-unreachable"], "4");
    EXPECT_EQ(priority_of_event["backend-back"], "5");

    // The base URL carries a password: the start names the backend by scheme, host and port,
    // and no line or entry anywhere holds the password.
    const auto start = std::ranges::find_if(
        journal.entries, [](const JournalEntry& entry) { return entry.value("PLENKO_EVENT") == "start"; });
    ASSERT_NE(start, journal.entries.end());
    EXPECT_TRUE(start->value("MESSAGE").value_or("").ends_with(", backend " + journal.backend +
                                                               ", pending settlements in memory only"))
        << start->value("MESSAGE").value_or("");
    for (const JournalRun* run : {&plain, &journal}) {
        for (const std::string& line : run->stderr_lines) {
            EXPECT_EQ(line.find(kUrlPassword), std::string::npos) << line;
        }
        for (const JournalEntry& entry : run->entries) {
            for (const auto& [name, value] : entry.fields) {
                EXPECT_EQ(value.find(kUrlPassword), std::string::npos) << name << "=" << value;
            }
        }
    }
}

// A Proxmark3 client that is missing fails every cycle with the same line. Standard error
// carries each one; the journal has the first as an error, the repeats at debug, and, once the
// daemon stops, one error entry saying how often it came.
TEST(JournalTest, RepeatedErrorLinesAreQuietAfterTheFirstAndSummedUpAtTheEnd) {
    const auto failing_reader = [](DaemonRig& rig) {
        rig.answer_handshake();
        rig.config.card_reader.kind.reader = CardReaderKind::Proxmark3{
            "/dev/ttyACM0", (rig.dir.path() / "no-pm3").string(), "hf legic reader", 10};
        return "error: transport: spawn " + (rig.dir.path() / "no-pm3").string() +
               " failed: No such file or directory (os error 2)";
    };
    // Three cycles have failed once the fourth has begun.
    const auto three_failures = [](const DaemonRig& rig) {
        return rig.board.wait_until(
            [](const std::vector<std::string>& lines) { return std::ranges::count(lines, "C,1") >= 4; },
            kPatience);
    };
    DaemonRig plain_rig;
    const std::string line = failing_reader(plain_rig);
    const JournalRun plain = run_in_private_journal(plain_rig, JournalStream::Unset, three_failures);
    if (plain.refused) {
        GTEST_SKIP() << "no private mount namespace for a stand-in journal socket: " << *plain.refused;
    }
    DaemonRig journal_rig;
    const std::string journal_line = failing_reader(journal_rig);
    const JournalRun journal =
        run_in_private_journal(journal_rig, JournalStream::StandardError, three_failures);
    ASSERT_FALSE(::testing::Test::HasFailure());

    ASSERT_GE(plain.stderr_lines.size(), 3U);
    EXPECT_EQ(plain.stderr_lines, std::vector<std::string>(plain.stderr_lines.size(), line));

    std::vector<std::string> priorities;
    std::optional<JournalEntry> summary;
    for (const JournalEntry& entry : journal.entries) {
        const auto event = entry.value("PLENKO_EVENT");
        if (event == "cycle") {
            EXPECT_EQ(entry.value("MESSAGE"), journal_line);
            priorities.push_back(entry.value("PRIORITY").value_or(""));
        } else if (event == "repeated") {
            EXPECT_FALSE(summary.has_value()) << "a second summary";
            summary = entry;
        }
    }
    ASSERT_GE(priorities.size(), 3U);
    std::vector<std::string> expected(priorities.size(), "7");
    expected[0] = "3";
    EXPECT_EQ(priorities, expected);
    ASSERT_TRUE(summary.has_value());
    const std::string count = std::to_string(priorities.size());
    EXPECT_EQ(summary->value("PRIORITY"), "3");
    EXPECT_EQ(summary->value("PLENKO_REPEATS"), count);
    const std::string message = summary->value("MESSAGE").value_or("");
    EXPECT_TRUE(message.starts_with(journal_line + " \xE2\x80\xA6 " + count + " times in ") &&
                message.ends_with(" s"))
        << message;
}

TEST(NotifyTest, ReadyFollowsTheHandshakeThenStatusAndWatchdogPings) {
    DaemonRig rig;
    auto listener = NotifyListener::bind(rig.dir.path() / "notify.socket");
    ASSERT_TRUE(listener.has_value()) << listener.error();
    rig.answer_handshake();
    rig.board.answer(Match::StartsWith, "C,START,", {ScriptedBoard::line("c,STATUS,VEND,1.50,12")});
    rig.board.answer("C,VEND,1.50", {"c,VEND,SUCCESS"});
    rig.ostrum.add_card(kUid, "12.50");
    ASSERT_TRUE(rig.cards.present(kUid));
    const auto path = rig.dir.write_file("plenko.toml", to_toml(rig.config));
    // Half the interval is the pace of the pings.
    rig.daemon = std::make_unique<WatchedProgram>(
        WatchedProgram::Options{.binary = PLENKO_MDB_BINARY,
                                .environment = {{"PLENKO_CONFIG", path.string()},
                                                {"NOTIFY_SOCKET", listener->path().string()},
                                                {"WATCHDOG_USEC", "1000000"},
                                                {"WATCHDOG_PID", std::nullopt}},
                                .working_directory = {}});

    const std::regex committed_status(
        "STATUS=board connected \xC2\xB7 backend ok \\d\\d:\\d\\d:\\d\\d \xC2\xB7 last vend Committed "
        "\\d\\d:\\d\\d:\\d\\d \xC2\xB7 0 pending");
    std::vector<std::string> messages;
    std::vector<std::string> board_at_ready;
    const auto count = [&messages](const std::string& message) {
        return std::ranges::count(messages, message);
    };
    const auto committed_shown = [&] {
        return std::ranges::any_of(
            messages, [&](const std::string& m) { return std::regex_match(m, committed_status); });
    };
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline && !(committed_shown() && count("WATCHDOG=1") >= 2)) {
        const auto message = listener->next(1s);
        if (message && *message == "READY=1") {
            board_at_ready = rig.board.received();
        }
        if (message) {
            messages.push_back(*message);
        }
    }
    EXPECT_EQ(count("READY=1"), 1) << ::testing::PrintToString(messages);
    EXPECT_EQ(first(board_at_ready, 3), rig.handshake_lines());
    EXPECT_GE(count("WATCHDOG=1"), 2) << ::testing::PrintToString(messages);
    EXPECT_TRUE(committed_shown()) << ::testing::PrintToString(messages);
    const auto ready = std::ranges::find(messages, "READY=1");
    const auto status =
        std::ranges::find_if(messages, [](const std::string& m) { return m.starts_with("STATUS="); });
    EXPECT_LT(ready, status) << ::testing::PrintToString(messages);
}

TEST(NotifyTest, NoReadyWhenTheHandshakeFails) {
    DaemonRig rig;
    auto listener = NotifyListener::bind(rig.dir.path() / "notify.socket");
    ASSERT_TRUE(listener.has_value()) << listener.error();
    const auto path = rig.dir.write_file("plenko.toml", to_toml(rig.config));
    rig.daemon = std::make_unique<WatchedProgram>(WatchedProgram::Options{
        .binary = PLENKO_MDB_BINARY,
        .environment = {{"PLENKO_CONFIG", path.string()}, {"NOTIFY_SOCKET", listener->path().string()}},
        .working_directory = {}});
    EXPECT_EQ(rig.daemon->wait_for_exit(kPatience), 101);
    EXPECT_EQ(listener->drain(), std::vector<std::string>{});
}

TEST(MetricsTest, TextfileCountsEachOutcomeAndBackendError) {
    DaemonRig rig;
    rig.config.metrics.textfile = (rig.dir.path() / "plenko-mdb.prom").string();
    script_each_outcome(rig);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    rig.start();
    present_each_customer(rig);
    ASSERT_TRUE(wait_for_an_idle_cycle_after_the_stranger(rig))
        << ::testing::PrintToString(rig.daemon->texts());

    const auto document = parse_prometheus_text(rig.dir.read_file("plenko-mdb.prom"));
    ASSERT_TRUE(document.has_value()) << document.error();
    const std::map<std::string, double> cycles = {
        {"Committed", 1}, {"Denied", 1}, {"Released", 1}, {"SessionTimeout", 1}, {"Error", 1}};
    for (const auto& [outcome, count] : cycles) {
        EXPECT_EQ(document->value("plenko_mdb_cycles_total", {{"outcome", outcome}}), count) << outcome;
    }
    EXPECT_GE(document->value("plenko_mdb_cycles_total", {{"outcome", "NoCard"}}).value_or(0), 1);
    EXPECT_EQ(document->value("plenko_mdb_cycle_errors_total", {{"kind", "Api"}}), 1);
    const std::map<std::string, double> backend_errors = {
        {"Http", 1}, {"Unprocessable", 1}, {"NotFound", 1}, {"Forbidden", 0}, {"Transport", 0}};
    for (const auto& [kind, count] : backend_errors) {
        EXPECT_EQ(document->value("plenko_mdb_backend_errors_total", {{"kind", kind}}), count) << kind;
    }
    EXPECT_EQ(document->value("plenko_mdb_link_resets_total"), 0);
    EXPECT_EQ(document->value("plenko_mdb_pending_settlements"), 0);
    const auto age = document->value("plenko_mdb_backend_success_age_seconds");
    ASSERT_TRUE(age.has_value());
    EXPECT_GE(*age, 0);
    // Only the buyer's 1.50 was committed; the stranger is counted apart from idle polls.
    EXPECT_EQ(document->value("plenko_mdb_sold_cents_total"), 150);
    EXPECT_EQ(document->value("plenko_mdb_unknown_cards_total"), 1);
    EXPECT_EQ(document->value("plenko_mdb_board_connected"), 1);
    EXPECT_EQ(document->value("plenko_mdb_reader_present"), 1);
    EXPECT_EQ(document->value("plenko_build_info",
                              {{"program", "plenko-mdb"}, {"version", PLENKO_EXPECTED_VERSION}}),
              1);
}

// An idle daemon polls the reader over and over; its metrics file changes for what an operator
// watches (here a card the backend does not know), not for each poll.
TEST(MetricsTest, AnIdleDaemonRewritesItsFileForChangesNotForEachPoll) {
    DaemonRig rig;
    const auto file = rig.dir.file("plenko-mdb.prom");
    rig.config.metrics.textfile = file.string();
    rig.answer_handshake();
    // A crashed earlier run's temporary file, gone once the daemon has started.
    rig.dir.write_file(".plenko-mdb.prom.Ab12Cd", "# half\n");
    auto rewrites = must(FileRewrites::watch(file));
    const auto polls_in = [](const std::vector<std::string>& lines) {
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), std::string("C,1")));
    };
    rig.start();
    ASSERT_TRUE(rewrites.wait_for(1, kPatience)) << ::testing::PrintToString(rig.daemon->texts());
    EXPECT_FALSE(std::filesystem::exists(rig.dir.file(".plenko-mdb.prom.Ab12Cd")));

    const auto idle_since = std::chrono::steady_clock::now();
    const std::size_t first_poll = polls_in(rig.board.received());
    ASSERT_TRUE(rig.board.wait_until(
        [&](const std::vector<std::string>& lines) { return polls_in(lines) >= first_poll + 8; }, kPatience));
    // The start's rewrite, and at most one more per interval begun while a slow machine polled.
    const auto idle = std::chrono::steady_clock::now() - idle_since;
    EXPECT_LE(rewrites.count(), 2 + static_cast<std::size_t>(idle / MetricsFile::kIdleRewrite))
        << polls_in(rig.board.received()) - first_poll << " idle polls";

    const std::size_t before_the_card = rewrites.count();
    ASSERT_TRUE(rig.cards.present(kStranger));
    ASSERT_TRUE(rewrites.wait_for(before_the_card + 1, kPatience));
    const auto document = parse_prometheus_text(rig.dir.read_file("plenko-mdb.prom"));
    ASSERT_TRUE(document.has_value()) << document.error();
    EXPECT_EQ(document->value("plenko_mdb_unknown_cards_total"), 1);
}

}  // namespace
}  // namespace plenko::test
