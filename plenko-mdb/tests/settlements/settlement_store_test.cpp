/*
 * Exercises the settlement stores from the outside: what is added, retried or removed through a
 * store must come back from load(), from a second opening of the file and from plain SQL on a
 * connection of its own. The in-memory and SQLite stores first pass one shared contract. The
 * SQLite store is then tried against unusable, damaged, outdated and vanishing files, each test
 * working in a scratch directory. The last tests put a SettlementQueue on top, once in a forked
 * process that is killed, to show that its progress reaches the file.
 */
#include "plenko-mdb/src/settlement_stores.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plenko-core/src/os/unique_fd.hpp"
#include "plenko-mdb/src/settlement_queue.hpp"
#include "plenko-mdb/src/settlement_stores.hpp"
#include "plenko-mdb/tests/settlements/settlement_fakes.hpp"
#include "testing/src/files/scratch_dir.hpp"

namespace plenko {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ScratchDir;

using Rows = std::vector<std::vector<std::string>>;

// Reads the database as another program would (the package's scripts, an operator).
Rows query(const std::filesystem::path& path, const std::string& sql) {
    sqlite3* raw = nullptr;
    // With SQLITE_OPEN_CREATE the tests can also build files of a foreign shape through this
    // helper. It also means that a query on a missing path leaves a database behind, so absence
    // has to be checked through the filesystem instead.
    sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // SQLite usually hands out a handle even when opening fails, and that handle has to be closed
    // too. Each call has its own connection, gone again on return.
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> database(raw, &sqlite3_close);
    Rows rows;
    // The lambda captures nothing, so that it converts to the C callback sqlite3_exec takes; the
    // rows travel through the void pointer.
    const auto collect = [](void* into, int columns, char** values, char**) {
        auto& table = *static_cast<Rows*>(into);
        table.emplace_back();
        for (int i = 0; i < columns; ++i) {
            // An SQL NULL becomes the text "NULL", which the expected tables below spell out for
            // columns without a default.
            table.back().emplace_back(values[i] != nullptr ? values[i] : "NULL");
        }
        // Any other value would make sqlite3_exec stop with an abort error.
        return 0;
    };
    if (sqlite3_exec(database.get(), sql.c_str(), collect, &rows, nullptr) != SQLITE_OK) {
        // A failure replaces whatever rows were collected with a single row, "error" and the
        // message, so a test can match a refused statement like any other result.
        rows = {{"error", sqlite3_errmsg(database.get())}};
    }
    return rows;
}

// Returns null after recording a failure, because EXPECT_TRUE does not end the test. Callers that
// use the store directly therefore assert that it is not null first.
std::unique_ptr<SqliteSettlementStore> open_store(const std::filesystem::path& path) {
    auto store = SqliteSettlementStore::open(path.string());
    EXPECT_TRUE(store.has_value()) << store.error().error;
    return store ? std::move(*store) : nullptr;
}

const PendingSettlement kFirst{.uuid = "5b0c7e0e-1111-4a4a-8b8b-000000000001",
                               .kind = SettlementKind::Commit,
                               .item = "12",
                               .amount = "1.50",
                               .kept_at = 1'700'000'000,
                               .attempts = 0};
// Kept 1,000 seconds before kFirst (1,699,999,000 against 1,700,000,000) but added after it: a
// store that sorted by kept_at would fail the order test.
const PendingSettlement kSecond{.uuid = "5b0c7e0e-1111-4a4a-8b8b-000000000002",
                                .kind = SettlementKind::Release,
                                .kept_at = 1'699'999'000,
                                .attempts = 0};
// The attempts start at 2, so a store that ignored the given count and wrote 0 would be caught on
// reload.
const PendingSettlement kThird{.uuid = "5b0c7e0e-1111-4a4a-8b8b-000000000003",
                               .kind = SettlementKind::Commit,
                               .kept_at = 1'700'000'100,
                               .attempts = 2};

// The same contract from both stores.
class SettlementStoreContractTest : public ::testing::TestWithParam<bool> {
protected:
    // The parameter picks the store: true for SQLite, false for memory. Only the SQLite one can
    // come back null.
    std::unique_ptr<SettlementStore> make_store() {
        if (GetParam()) {
            return open_store(dir.path() / "pending.db");
        }
        return std::make_unique<MemorySettlementStore>();
    }

    ScratchDir dir;
};

TEST_P(SettlementStoreContractTest, KeepsSettlementsInTheOrderAdded) {
    const auto store = make_store();
    ASSERT_NE(store, nullptr);
    for (const auto& settlement : {kFirst, kSecond, kThird}) {
        ASSERT_TRUE(store->add(settlement).has_value());
    }
    // Adding a uuid again succeeds but changes nothing: the first entry stays a Commit and keeps
    // its place, though the repeat says Release.
    PendingSettlement repeated = kFirst;
    repeated.kind = SettlementKind::Release;
    ASSERT_TRUE(store->add(repeated).has_value());
    ASSERT_TRUE(store->set_attempts(kSecond.uuid, 7).has_value());
    ASSERT_TRUE(store->remove(kThird.uuid).has_value());
    // Removing a uuid that is not kept counts as success.
    ASSERT_TRUE(store->remove("not-kept").has_value());

    PendingSettlement second_retried = kSecond;
    second_retried.attempts = 7;
    EXPECT_EQ(store->load(), (std::vector{kFirst, second_retried}));
}

INSTANTIATE_TEST_SUITE_P(Stores, SettlementStoreContractTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Sqlite" : "Memory"; });

class SqliteSettlementStoreTest : public ::testing::Test {
protected:
    ScratchDir dir;
    // Built from dir, so it has to stay declared after it: members are initialized in the order of
    // their declaration.
    const std::filesystem::path path = dir.path() / "pending.db";
};

TEST_F(SqliteSettlementStoreTest, SettlementsSurviveCloseAndReopen) {
    {
        // The inner block closes the first store before the second opens, so the settlements can
        // only come from the file.
        const auto store = open_store(path);
        ASSERT_NE(store, nullptr);
        ASSERT_TRUE(store->add(kFirst).has_value());
        ASSERT_TRUE(store->add(kThird).has_value());
    }
    const auto reopened = open_store(path);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->load(), (std::vector{kFirst, kThird}));
}

TEST_F(SqliteSettlementStoreTest, TheFileHasTheSchemaOthersReadInWriteAheadMode) {
    const auto store = open_store(path);
    ASSERT_NE(store, nullptr);
    // The store stays open while query() connects, so the rows below are read beside a live
    // writer.
    ASSERT_TRUE(store->add(kSecond).has_value());

    // cid, name, type, notnull, dflt_value, pk
    EXPECT_EQ(query(path, "PRAGMA table_info(pending_settlements)"),
              (Rows{{"0", "uuid", "TEXT", "0", "NULL", "1"},
                    {"1", "kind", "TEXT", "1", "NULL", "0"},
                    {"2", "kept_at", "INTEGER", "1", "NULL", "0"},
                    {"3", "attempts", "INTEGER", "1", "0", "0"},
                    {"4", "item", "TEXT", "1", "''", "0"},
                    {"5", "amount", "TEXT", "1", "''", "0"}}));
    EXPECT_EQ(query(path, "PRAGMA user_version"), (Rows{{"1"}}));
    EXPECT_EQ(query(path, "SELECT uuid, kind, kept_at, attempts FROM pending_settlements"),
              (Rows{{kSecond.uuid, "release", "1699999000", "0"}}));
    // Columns left out have defaults, so the unknown kind is the only thing the table can object
    // to.
    EXPECT_THAT(
        query(path, "INSERT INTO pending_settlements (uuid, kind, kept_at) VALUES ('x', 'refund', 1)"),
        ElementsAre(ElementsAre("error", HasSubstr("CHECK constraint failed"))));
    // Write-ahead mode is recorded in the database file itself, which is why a new connection
    // reports it.
    EXPECT_EQ(query(path, "PRAGMA journal_mode"), (Rows{{"wal"}}));

    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(status.st_mode & 0777, 0600U);
}

TEST_F(SqliteSettlementStoreTest, UnusablePathsFailNamingThePathAndDamagedFilesSaySo) {
    std::filesystem::create_directory(dir.path() / "folder");
    std::ofstream(dir.path() / "garbage.db") << std::string(8192, 'x');
    const auto other_shape = dir.path() / "other.db";
    // The right table name with the wrong columns: the name alone must not make a file pass as a
    // store.
    query(other_shape, "CREATE TABLE pending_settlements (id INTEGER)");
    const auto later_version = dir.path() / "later.db";
    query(later_version, "PRAGMA user_version = 7");
    // Had query() failed to make the file, the case below would test a missing file instead of a
    // foreign one.
    ASSERT_TRUE(std::filesystem::exists(other_shape));

    // The damaged flag separates a file whose content is unusable from a path that cannot be
    // opened at all. The first two cases are of the latter kind, where there is no file to set
    // aside.
    const struct {
        std::filesystem::path path;
        std::string reason;
        bool damaged;
    } cases[] = {
        {dir.path() / "missing" / "pending.db", "No such file or directory", false},
        {dir.path() / "folder", "Is a directory", false},
        {dir.path() / "garbage.db", "file is not a database", true},
        {other_shape, "schema unknown to this program", true},
        {later_version, "schema version 7 is unknown to this program", true},
    };
    for (const auto& c : cases) {
        const auto store = SqliteSettlementStore::open(c.path.string());
        ASSERT_FALSE(store.has_value()) << c.path;
        EXPECT_EQ(store.error().damaged, c.damaged) << c.path;
        EXPECT_EQ(store.error().error.kind(), PlenkoError::Kind::Config);
        EXPECT_THAT(store.error().error.text(),
                    HasSubstr("pending settlements at " + c.path.string() + ": "));
        EXPECT_THAT(store.error().error.text(), HasSubstr(c.reason));
    }
    // Nothing was written into the files that are not this program's.
    EXPECT_EQ(query(other_shape, "SELECT name FROM pragma_table_info('pending_settlements')"),
              (Rows{{"id"}}));
}

// `--check-config` looks at the store the way the start would use it, but leaves it as it is:
// a damaged file is only named, and set aside by the daemon's own start.
TEST_F(SqliteSettlementStoreTest, TheCheckNamesWhatWouldKeepTheStoreFromServingAndChangesNothing) {
    {
        const auto store = open_store(path);
        ASSERT_NE(store, nullptr);
        ASSERT_TRUE(store->add(kFirst).has_value());
    }
    const auto garbage = dir.path() / "garbage.db";
    std::ofstream(garbage) << std::string(8192, 'x');
    const auto later_version = dir.path() / "later.db";
    query(later_version, "PRAGMA user_version = 7");

    const struct {
        std::filesystem::path path;
        // Without a value, problem() must find nothing to report. That holds for a file that does
        // not exist yet, as long as its folder does.
        std::optional<std::string> problem;  // a part of it
    } cases[] = {
        {path, std::nullopt},
        {dir.path() / "not-yet.db", std::nullopt},
        {dir.path() / "missing" / "pending.db",
         "the folder " + (dir.path() / "missing").string() + " does not exist"},
        {garbage, "file is not a database; at its start the daemon sets it aside and begins a fresh one"},
        {later_version, "schema version 7 is unknown to this program; at its start the daemon sets it aside"},
    };
    for (const auto& c : cases) {
        const auto problem = SqliteSettlementStore::problem(c.path.string());
        if (c.problem) {
            ASSERT_TRUE(problem.has_value()) << c.path;
            EXPECT_THAT(*problem, HasSubstr(*c.problem));
        } else {
            EXPECT_EQ(problem, std::nullopt) << c.path;
        }
    }
    // The good file still holds its settlement after the check.
    EXPECT_EQ(SqliteSettlementStore::read(path.string()), (std::vector{kFirst}));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "not-yet.db"));
    std::ifstream left(garbage);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(left), {}), std::string(8192, 'x'));
}

TEST_F(SqliteSettlementStoreTest, ATableOfTheFirstVersionGainsTheNewColumns) {
    // This table lacks item and amount and leaves user_version at 0, yet it is accepted, unlike
    // the foreign table with only an id.
    query(path,
          "CREATE TABLE pending_settlements (uuid TEXT PRIMARY KEY, kind TEXT NOT NULL, "
          "kept_at INTEGER NOT NULL, attempts INTEGER NOT NULL DEFAULT 0); "
          "INSERT INTO pending_settlements VALUES ('old', 'commit', 1700000000, 2)");
    // Reading copes with the old columns before any opening has added the new ones; item and
    // amount then have their default values.
    EXPECT_EQ(SqliteSettlementStore::read(path.string()),
              (std::vector{PendingSettlement{
                  .uuid = "old", .kind = SettlementKind::Commit, .kept_at = 1'700'000'000, .attempts = 2}}));
    const auto store = open_store(path);
    ASSERT_NE(store, nullptr);
    // kFirst carries an item and an amount, so it only comes back equal if the added columns are
    // really written and read.
    ASSERT_TRUE(store->add(kFirst).has_value());
    EXPECT_EQ(store->load(),
              (std::vector{
                  PendingSettlement{
                      .uuid = "old", .kind = SettlementKind::Commit, .kept_at = 1'700'000'000, .attempts = 2},
                  kFirst}));
}

TEST_F(SqliteSettlementStoreTest, TheConfigurationChoosesTheStore) {
    const auto in_memory = open_settlement_store(std::nullopt);
    ASSERT_TRUE(in_memory.has_value());
    EXPECT_NE(dynamic_cast<MemorySettlementStore*>(in_memory->store.get()), nullptr);
    EXPECT_FALSE(std::filesystem::exists(path));

    const auto on_disk = open_settlement_store(path.string());
    ASSERT_TRUE(on_disk.has_value()) << on_disk.error();
    EXPECT_NE(dynamic_cast<SqliteSettlementStore*>(on_disk->store.get()), nullptr);
    EXPECT_FALSE(on_disk->set_aside.has_value());

    // A configured path wins over the state directory. Otherwise the first entry of a
    // colon-separated list is used, so "/var/lib/plenko:/var/lib/other" gives a file in
    // /var/lib/plenko. An empty or unset directory gives no path.
    const struct {
        std::optional<std::string> configured;
        const char* state_directory;
        std::optional<std::string> expected;
    } paths[] = {
        {"/etc/x.db", "/var/lib/plenko", "/etc/x.db"},
        {std::nullopt, "/var/lib/plenko", "/var/lib/plenko/pending-settlements.sqlite3"},
        {std::nullopt, "/var/lib/plenko:/var/lib/other", "/var/lib/plenko/pending-settlements.sqlite3"},
        {std::nullopt, "", std::nullopt},
        {std::nullopt, nullptr, std::nullopt},
    };
    for (const auto& c : paths) {
        EXPECT_EQ(settlement_store_path(c.configured, c.state_directory), c.expected)
            << (c.state_directory != nullptr ? c.state_directory : "unset");
    }
}

TEST_F(SqliteSettlementStoreTest, ADamagedFileIsSetAsideForAFreshOne) {
    std::ofstream(path) << std::string(8192, 'x');
    const auto opened = open_settlement_store(path.string());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    ASSERT_TRUE(opened->set_aside.has_value());
    EXPECT_EQ(opened->set_aside->path, path.string());
    EXPECT_THAT(opened->set_aside->moved_to, ::testing::StartsWith(path.string() + ".damaged-"));
    EXPECT_THAT(opened->set_aside->reason, HasSubstr("file is not a database"));
    // The damaged bytes are moved unchanged, so they can still be examined.
    std::ifstream moved(opened->set_aside->moved_to);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(moved), {}), std::string(8192, 'x'));
    // The fresh store takes settlements at once, under the original path.
    ASSERT_TRUE(opened->store->add(kFirst).has_value());
    EXPECT_EQ(SqliteSettlementStore::read(path.string()), (std::vector{kFirst}));
}

// An operator's clean-up (or a restore from a backup) may take the file away while the daemon
// runs; what is owed must not go on being kept in a file no one will find.
TEST_F(SqliteSettlementStoreTest, AFileDeletedOrReplacedUnderTheStoreIsMadeAgainBeforeTheNextWrite) {
    for (const bool replaced : {false, true}) {
        const auto store = open_store(path);
        ASSERT_NE(store, nullptr);
        ASSERT_TRUE(store->add(kFirst).has_value());
        ASSERT_TRUE(store->add(kSecond).has_value());
        // The write-ahead log and its index go as well, since they belong to the removed database.
        // The open store still holds its old files, which have merely lost their names.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            std::filesystem::remove(path.string() + suffix);
        }
        if (replaced) {
            query(path, "CREATE TABLE unrelated (x INTEGER)");
        }
        // The loss goes unnoticed until the next write, so there is no notice yet.
        EXPECT_EQ(store->take_notice(), std::nullopt);

        ASSERT_TRUE(store->add(kThird).has_value());
        EXPECT_EQ(SqliteSettlementStore::read(path.string()), (std::vector{kFirst, kSecond, kThird}))
            << replaced;
        const auto notice = store->take_notice();
        ASSERT_TRUE(notice.has_value());
        EXPECT_THAT(*notice, HasSubstr(replaced ? "replaced" : "deleted"));
        // The count covers kFirst and kSecond, carried over into the new file, and not kThird,
        // whose adding revealed the loss.
        EXPECT_THAT(*notice, HasSubstr("2 settlement(s)"));
        // A notice is handed out once.
        EXPECT_EQ(store->take_notice(), std::nullopt);
        // The next round has to start without a file.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            std::filesystem::remove(path.string() + suffix);
        }
    }
}

// The store's promise is that a kept settlement is on the disk when keep returns: a process
// killed at that very moment must not lose it.
TEST_F(SqliteSettlementStoreTest, AKeptSettlementSurvivesAKillRightAfterKeepReturns) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd kept_signal(ends[0]);
    UniqueFd kept_signal_writer(ends[1]);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child opens the store itself after the fork, because an SQLite connection must not
        // be carried across one.
        auto store = SqliteSettlementStore::open(path.string());
        // Each failing step has its own exit code, and _exit skips the destructors and exit
        // handlers copied from the parent.
        if (!store) {
            ::_exit(2);
        }
        auto queue = SettlementQueue::load(std::move(*store));
        if (!queue || !queue->owe({.uuid = kSecond.uuid, .kind = SettlementKind::Release})) {
            ::_exit(3);
        }
        const char kept = 'k';
        // The byte leaves only after owe has returned, so the parent's kill cannot come before the
        // settlement was reported as kept.
        if (::write(kept_signal_writer.get(), &kept, 1) != 1) {
            ::_exit(4);
        }
        // The child stays alive with the queue and store open, so no orderly close can help the
        // data to the disk.
        while (true) {
            ::pause();
        }
    }
    // While the parent held a writing end, its read would never see the end of the pipe if the
    // child died early, and would block for good.
    kept_signal_writer.reset();
    char kept = 0;
    const ssize_t got = ::read(kept_signal.get(), &kept, 1);
    ::kill(child, SIGKILL);
    int status = 0;
    // The child is reaped before got is checked, so a failure there leaves no process behind. An
    // early exit shows in the raw status: code 2 appears as 512.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(got, 1) << "the child ended before keeping, status " << status;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    const auto reopened = open_store(path);
    ASSERT_NE(reopened, nullptr);
    const auto loaded = reopened->load();
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->size(), 1U);
    EXPECT_EQ((*loaded)[0].uuid, kSecond.uuid);
    EXPECT_EQ((*loaded)[0].kind, SettlementKind::Release);
}

TEST_F(SqliteSettlementStoreTest, TheQueueWritesItsProgressThrough) {
    test::FakeClock clock;
    test::ScriptedBackend backend;
    {
        auto queue = SettlementQueue::load(open_store(path), clock.function());
        ASSERT_TRUE(queue.has_value());
        ASSERT_TRUE(queue->owe({.uuid = "settles", .kind = SettlementKind::Commit}).has_value());
        ASSERT_TRUE(queue->owe({.uuid = "waits", .kind = SettlementKind::Release}).has_value());
        // A 503 is a passing failure: the settlement stays kept and its attempts go from 0 to 1,
        // while the other one is settled and its row removed.
        backend.refuse("waits", ApiError::http(503));
        clock.advance(kSettlementRetryInterval);
        const RetryRound round = queue->retry_due(backend.settle());
        ASSERT_EQ(round.settled.size(), 1U);
        EXPECT_TRUE(round.store_errors.empty());
    }
    // kept_at is still the time at which the settlement was owed, 30 seconds before the clock's
    // present time; a retry does not move it.
    EXPECT_EQ(query(path, "SELECT uuid, kind, kept_at, attempts FROM pending_settlements"),
              (Rows{{"waits", "release", std::to_string(clock.now().unix_seconds - 30), "1"}}));

    auto restarted = SettlementQueue::load(open_store(path), clock.function());
    ASSERT_TRUE(restarted.has_value());
    // Not found is final, unlike the 503: the settlement counts as refused and its row is deleted.
    // The clock has not moved since the last round, yet the reloaded queue tries it straight away.
    backend.refuse("waits", ApiError::not_found());
    const RetryRound round = restarted->retry_due(backend.settle());
    EXPECT_EQ(round.refused.size(), 1U);
    EXPECT_EQ(query(path, "SELECT COUNT(*) FROM pending_settlements"), (Rows{{"0"}}));
}

}  // namespace
}  // namespace plenko
