/*
 * Keeps owed settlements in memory or in an SQLite file, depending on whether a path is given.
 * Opening a file creates it for the owner alone, switches it to write-ahead logging, checks its
 * contents, brings the table up to date and only then prepares the four statements that later
 * calls reuse. A file judged damaged is renamed and a fresh one takes its place. Before each
 * change the SQLite store compares the file at its path with the one it opened, and carries its
 * rows over to a new connection when they differ. Looking at a file without running the store goes
 * through a separate read-only connection.
 */
#include "plenko-mdb/src/settlement_stores.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <limits>
#include <set>

#include "plenko-core/src/check/host_access.hpp"
#include "plenko-core/src/os/unique_fd.hpp"
#include "plenko-core/src/transport/io.hpp"
#include "plenko-core/src/try.hpp"

namespace plenko {

namespace {

// Another process (an operator's query, the package's purge script) may hold the database
// briefly; a change waits that long for it before failing.
constexpr int kBusyTimeoutMillis = 5000;

// Operators read this table with their own tools: its name and columns only ever grow. The
// schema's version is kept in the file's user_version; a file written by a later version with
// a schema this one does not know is not guessed at.
constexpr int kSchemaVersion = 1;
// The CHECK list has to match settlement_kind_name, or inserts fail. A new column belongs both
// here and in kAddedColumns, since this statement leaves an existing table alone. The table must
// keep its implicit rowid, by which the rows are ordered.
constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS pending_settlements ("
    "uuid TEXT PRIMARY KEY, "
    "kind TEXT NOT NULL CHECK (kind IN ('commit','release')), "
    "kept_at INTEGER NOT NULL, "
    "attempts INTEGER NOT NULL DEFAULT 0, "
    "item TEXT NOT NULL DEFAULT '', "
    "amount TEXT NOT NULL DEFAULT '')";
// The columns of the first version, and those added since with their definitions.
constexpr std::array<std::string_view, 4> kFirstColumns{"uuid", "kind", "kept_at", "attempts"};
// SQLite adds a NOT NULL column to an existing table only with a default that is not null, which
// the old rows then take. The order matters to read, where item and amount have to land in result
// columns 4 and 5.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kAddedColumns{{
    {"item", "ALTER TABLE pending_settlements ADD COLUMN item TEXT NOT NULL DEFAULT ''"},
    {"amount", "ALTER TABLE pending_settlements ADD COLUMN amount TEXT NOT NULL DEFAULT ''"},
}};
// Yields no rows, rather than an error, when the table does not exist, so an empty set of names
// means a file without the table.
constexpr std::string_view kColumnNames = "SELECT name FROM pragma_table_info('pending_settlements')";

// Insertion order (the rowid) is the age order even when the wall clock has been set back.
constexpr std::string_view kSelectAll =
    "SELECT uuid, kind, kept_at, attempts, item, amount FROM pending_settlements ORDER BY rowid";
constexpr std::string_view kInsert =
    "INSERT INTO pending_settlements (uuid, kind, kept_at, attempts, item, amount) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (uuid) DO NOTHING";
constexpr std::string_view kUpdateAttempts = "UPDATE pending_settlements SET attempts = ?2 WHERE uuid = ?1";
constexpr std::string_view kDelete = "DELETE FROM pending_settlements WHERE uuid = ?1";

PlenkoError path_error(const std::string& path, std::string_view what) {
    return PlenkoError::config("pending settlements at " + path + ": " + std::string(what));
}

// SQLite would create the file readable by everyone; its log files later take the database
// file's permissions, so creating it here for the owner alone covers all of them. The folder
// is synced as well: without its entry on the disk a power cut would lose the whole file.
Result<void> create_private_file(const std::string& path) {
    // The mode applies only to a new file; without O_TRUNC an existing database keeps its rows and
    // permissions. This has to run before SQLite opens the file, because closing a descriptor
    // drops the process's POSIX locks on that file, including those of an open connection.
    const UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!file.valid()) {
        return std::unexpected(path_error(path, IoError::from_errno(errno).text));
    }
    const std::filesystem::path folder_path = std::filesystem::path(path).parent_path();
    const UniqueFd folder(
        ::open(folder_path.empty() ? "." : folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid() || ::fsync(folder.get()) != 0) {
        return std::unexpected(path_error(path, "syncing its folder: " + IoError::from_errno(errno).text));
    }
    return {};
}

// A statement is reset and its parameters cleared when the scope that ran it ends, so that it
// holds no read lock and no pointer into a caller's text afterwards.
class StatementRun {
public:
    explicit StatementRun(sqlite3_stmt* statement) noexcept : statement_(statement) {}
    StatementRun(const StatementRun&) = delete;
    StatementRun& operator=(const StatementRun&) = delete;
    ~StatementRun() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }

    // Parameters are bound without a copy: the text must outlive the run.
    [[nodiscard]] bool bind_text(int index, std::string_view text) noexcept {
        return sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                                 SQLITE_STATIC) == SQLITE_OK;
    }
    [[nodiscard]] bool bind_int64(int index, std::int64_t value) noexcept {
        return sqlite3_bind_int64(statement_, index, value) == SQLITE_OK;
    }

private:
    sqlite3_stmt* statement_;
};

std::string column_text(sqlite3_stmt* statement, int column) {
    // The text is fetched before its byte count, since the fetch may convert the value and change
    // its length. A NULL column gives an empty string.
    const unsigned char* text = sqlite3_column_text(statement, column);
    if (text == nullptr) {
        return {};
    }
    return {reinterpret_cast<const char*>(text),
            static_cast<std::size_t>(sqlite3_column_bytes(statement, column))};
}

// Expects the columns in the order uuid, kind, kept_at, attempts, item, amount, which kSelectAll
// and the query built in read both follow. The caller translates the kind, because a name it does
// not know has to fail the whole read.
PendingSettlement row_settlement(sqlite3_stmt* statement, SettlementKind kind) {
    // A table edited by hand can hold a count that does not fit 32 bits: -3 becomes 0 and
    // 5000000000 becomes 4294967295 instead of wrapping.
    const std::int64_t attempts = std::clamp<std::int64_t>(sqlite3_column_int64(statement, 3), 0,
                                                           std::numeric_limits<std::uint32_t>::max());
    return PendingSettlement{.uuid = column_text(statement, 0),
                             .kind = kind,
                             .item = column_text(statement, 4),
                             .amount = column_text(statement, 5),
                             .kept_at = sqlite3_column_int64(statement, 2),
                             .attempts = static_cast<std::uint32_t>(attempts)};
}

auto with_uuid(std::string_view uuid) {
    return [uuid](const PendingSettlement& settlement) { return settlement.uuid == uuid; };
}

// Seconds precision is enough to tell set-aside files apart: a daemon starts at most every few
// seconds, and a name already taken gets a counter.
std::string utc_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    std::array<char, 32> text{};
    const std::size_t length = std::strftime(text.data(), text.size(), "%Y%m%dT%H%M%SZ", &parts);
    return {text.data(), length};
}

// Renames a damaged database beside itself, with the log files SQLite keeps next to it, so that
// its rows can still be read there and a fresh database does not replay its log.
Result<std::string> set_aside(const std::string& path) {
    std::string moved_to = path + ".damaged-" + utc_stamp();
    // rename would silently replace an existing file, so a taken name is passed over: the first
    // collision tries "-2", the next "-3".
    for (int counter = 2; std::filesystem::exists(moved_to); ++counter) {
        moved_to = path + ".damaged-" + utc_stamp() + "-" + std::to_string(counter);
    }
    if (::rename(path.c_str(), moved_to.c_str()) != 0) {
        return std::unexpected(path_error(
            path, "setting the damaged file aside as " + moved_to + ": " + IoError::from_errno(errno).text));
    }
    // An absent log is fine, as SQLite removes both files when the last connection closes cleanly.
    // Any other failure ends the attempt, because a log left behind would lie beside the fresh
    // database under the name SQLite expects for its own.
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string log = path + suffix;
        if (::rename(log.c_str(), (moved_to + suffix).c_str()) != 0 && errno != ENOENT) {
            return std::unexpected(
                path_error(path, "setting " + log + " aside: " + IoError::from_errno(errno).text));
        }
    }
    return moved_to;
}

struct OpenedSqlite {
    std::unique_ptr<SqliteSettlementStore> store;
    std::optional<OpenedStore::SetAside> set_aside;
};

// The database at `path`; a damaged one is set aside for a fresh one.
Result<OpenedSqlite> open_or_set_aside(const std::string& path) {
    auto store = SqliteSettlementStore::open(path);
    if (store) {
        return OpenedSqlite{std::move(*store), std::nullopt};
    }
    // Only damage justifies a new file. A locked database or a missing permission is returned as
    // an error, so that rows which are still good are not moved away.
    if (!store.error().damaged) {
        return std::unexpected(store.error().error);
    }
    PLENKO_TRY(moved_to, set_aside(path));
    auto fresh = SqliteSettlementStore::open(path);
    if (!fresh) {
        return std::unexpected(fresh.error().error);
    }
    return OpenedSqlite{std::move(*fresh),
                        OpenedStore::SetAside{path, moved_to, store.error().error.display()}};
}

}  // namespace

Result<std::vector<PendingSettlement>> MemorySettlementStore::load() {
    return settlements_;
}

Result<void> MemorySettlementStore::add(const PendingSettlement& settlement) {
    if (std::ranges::none_of(settlements_, with_uuid(settlement.uuid))) {
        settlements_.push_back(settlement);
    }
    return {};
}

Result<void> MemorySettlementStore::set_attempts(std::string_view uuid, std::uint32_t attempts) {
    const auto found = std::ranges::find_if(settlements_, with_uuid(uuid));
    if (found != settlements_.end()) {
        found->attempts = attempts;
    }
    return {};
}

Result<void> MemorySettlementStore::remove(std::string_view uuid) {
    std::erase_if(settlements_, with_uuid(uuid));
    return {};
}

void SqliteSettlementStore::DatabaseCloser::operator()(sqlite3* database) const noexcept {
    // The _v2 form accepts statements that are not finalised yet: the connection then lingers
    // until the last of them is, instead of refusing to close.
    sqlite3_close_v2(database);
}

void SqliteSettlementStore::StatementFinalizer::operator()(sqlite3_stmt* statement) const noexcept {
    sqlite3_finalize(statement);
}

SqliteSettlementStore::SqliteSettlementStore(std::string path, Database database, FileIdentity identity)
    : path_(std::move(path)), identity_(identity), database_(std::move(database)) {}

std::expected<std::unique_ptr<SqliteSettlementStore>, StoreOpenFailure> SqliteSettlementStore::open(
    const std::string& path) {
    if (auto created = create_private_file(path); !created) {
        return std::unexpected(StoreOpenFailure{created.error()});
    }
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    // sqlite3_open_v2 usually hands out a handle even when it fails, and that handle has to be
    // closed, so it is owned before the result is looked at. It is null when memory ran out, and
    // then there is no connection to ask for a message.
    Database database(raw);
    if (opened != SQLITE_OK) {
        return std::unexpected(StoreOpenFailure{
            path_error(path, raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(opened))});
    }
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, kBusyTimeoutMillis);

    // Device and inode identify the file that was opened; stay_at_path compares them to notice a
    // deletion or a replacement under the same name.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return std::unexpected(StoreOpenFailure{path_error(path, IoError::from_errno(errno).text)});
    }
    std::unique_ptr<SqliteSettlementStore> store(
        new SqliteSettlementStore(path, std::move(database), FileIdentity{status.st_dev, status.st_ino}));
    if (auto prepared = store->prepare_statements(); !prepared) {
        return std::unexpected(prepared.error());
    }
    return store;
}

bool SqliteSettlementStore::last_failure_is_damage() const noexcept {
    // The low byte of an extended code is its primary code: SQLITE_CORRUPT_INDEX is 779, and 779 &
    // 0xff gives 11, SQLITE_CORRUPT. This reads the connection's latest result, so it has to be
    // asked before another statement runs.
    const int primary = sqlite3_extended_errcode(database_.get()) & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

std::expected<void, StoreOpenFailure> SqliteSettlementStore::prepare_statements() {
    const auto failure = [this](PlenkoError error) {
        return std::unexpected(StoreOpenFailure{std::move(error), last_failure_is_damage()});
    };
    // A file that is not a database fails at its first statement, this one. The log mode is
    // kept in the file; the sync level belongs to the connection and is set on every open.
    auto journal_mode = first_text("PRAGMA journal_mode=WAL", "switching to write-ahead logging");
    if (!journal_mode) {
        return failure(journal_mode.error());
    }
    if (*journal_mode != "wal") {
        return failure(path_error(path_, "write-ahead logging refused, journal mode is " + *journal_mode));
    }
    auto verified = verify_contents();
    if (!verified) {
        return std::unexpected(std::move(verified.error()));
    }
    const std::set<std::string>& present = *verified;

    // FULL syncs the log at each commit, so that a settlement reported as kept outlasts a power
    // cut.
    std::vector<std::string_view> statements{"PRAGMA synchronous=FULL", kCreateTable};
    // An empty set means no table, and kCreateTable then makes all the columns. Otherwise the
    // CREATE does nothing and the missing columns are added: a table with only the first four gets
    // two ALTERs. Columns are chosen by name, not by version, so an open cut short between two of
    // these statements is completed by the next one.
    if (!present.empty()) {
        for (const auto& [name, sql] : kAddedColumns) {
            if (!present.contains(std::string(name))) {
                statements.push_back(sql);
            }
        }
    }
    // Kept in a variable because `statements` holds only views. The version is written last, once
    // the table has its columns.
    const std::string set_version = "PRAGMA user_version=" + std::to_string(kSchemaVersion);
    statements.emplace_back(set_version);
    for (const std::string_view sql : statements) {
        auto statement = prepare(sql);
        if (!statement) {
            return failure(statement.error());
        }
        if (auto ran = run(statement->get()); !ran) {
            return failure(ran.error());
        }
    }

    // These can be prepared only now, because SQLite checks table and column names when it
    // compiles a statement.
    for (auto [statement, sql] :
         {std::pair{&select_all_, kSelectAll}, std::pair{&insert_, kInsert},
          std::pair{&update_attempts_, kUpdateAttempts}, std::pair{&delete_, kDelete}}) {
        auto prepared = prepare(sql);
        if (!prepared) {
            return failure(prepared.error());
        }
        *statement = std::move(*prepared);
    }
    return {};
}

Result<std::string> SqliteSettlementStore::first_text(std::string_view sql, std::string_view what) const {
    PLENKO_TRY(statement, prepare(sql));
    if (sqlite3_step(statement.get()) != SQLITE_ROW) {
        return std::unexpected(error(what));
    }
    return column_text(statement.get(), 0);
}

Result<SqliteSettlementStore::Statement> SqliteSettlementStore::prepare(std::string_view sql) const {
    sqlite3_stmt* raw = nullptr;
    const int prepared =
        sqlite3_prepare_v2(database_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    Statement statement(raw);
    if (prepared != SQLITE_OK) {
        return std::unexpected(error("preparing \"" + std::string(sql) + "\""));
    }
    return statement;
}

Result<void> SqliteSettlementStore::run(sqlite3_stmt* statement) const {
    const int stepped = sqlite3_step(statement);
    if (stepped != SQLITE_DONE && stepped != SQLITE_ROW) {
        return std::unexpected(error("writing"));
    }
    return {};
}

PlenkoError SqliteSettlementStore::error(std::string_view what) const {
    return path_error(path_, std::string(what) + ": " + sqlite3_errmsg(database_.get()));
}

Result<std::vector<PendingSettlement>> SqliteSettlementStore::load() {
    sqlite3_stmt* statement = select_all_.get();
    const StatementRun running(statement);
    std::vector<PendingSettlement> settlements;
    while (true) {
        const int stepped = sqlite3_step(statement);
        if (stepped == SQLITE_DONE) {
            return settlements;
        }
        if (stepped != SQLITE_ROW) {
            return std::unexpected(error("reading"));
        }
        const std::string kind_name = column_text(statement, 1);
        const auto kind = settlement_kind_from_name(kind_name);
        // One unknown kind fails the whole load, since skipping the row would drop an owed
        // settlement without a word.
        if (!kind) {
            return std::unexpected(path_error(path_, "unknown settlement kind \"" + kind_name + "\""));
        }
        settlements.push_back(row_settlement(statement, *kind));
    }
}

Result<void> SqliteSettlementStore::add(const PendingSettlement& settlement) {
    PLENKO_TRY_VOID(stay_at_path());
    return insert(settlement);
}

// Does the work of add without the path check, so that stay_at_path can copy rows through it. The
// texts are bound without a copy and must live until run returns; settlement_kind_name meets this,
// as it returns literals.
Result<void> SqliteSettlementStore::insert(const PendingSettlement& settlement) {
    StatementRun running(insert_.get());
    if (!running.bind_text(1, settlement.uuid) ||
        !running.bind_text(2, settlement_kind_name(settlement.kind)) ||
        !running.bind_int64(3, settlement.kept_at) || !running.bind_int64(4, settlement.attempts) ||
        !running.bind_text(5, settlement.item) || !running.bind_text(6, settlement.amount)) {
        return std::unexpected(error("binding"));
    }
    return run(insert_.get());
}

Result<void> SqliteSettlementStore::set_attempts(std::string_view uuid, std::uint32_t attempts) {
    // Comes before the statement is fetched: the check may replace update_attempts_, and a pointer
    // taken earlier would then be finalised.
    PLENKO_TRY_VOID(stay_at_path());
    StatementRun running(update_attempts_.get());
    if (!running.bind_text(1, uuid) || !running.bind_int64(2, attempts)) {
        return std::unexpected(error("binding"));
    }
    return run(update_attempts_.get());
}

Result<void> SqliteSettlementStore::remove(std::string_view uuid) {
    PLENKO_TRY_VOID(stay_at_path());
    StatementRun running(delete_.get());
    if (!running.bind_text(1, uuid)) {
        return std::unexpected(error("binding"));
    }
    return run(delete_.get());
}

std::optional<std::string> SqliteSettlementStore::take_notice() {
    return std::exchange(notice_, std::nullopt);
}

// Runs before each change, because a write to a file whose name is gone would succeed and yet be
// lost once the connection closes. Until the members are reassigned, a failure returns with the
// old connection and identity_ in place, so the next change tries again.
Result<void> SqliteSettlementStore::stay_at_path() {
    struct stat status {};
    const bool present = ::stat(path_.c_str(), &status) == 0;
    if (present && FileIdentity{status.st_dev, status.st_ino} == identity_) {
        return {};
    }
    // The connection still reads the file it has open, wherever its name went.
    PLENKO_TRY(kept, load());
    // Opens whatever the path leads to now: after a deletion a new file is made, while a usable
    // replacement is adopted with the rows it has.
    PLENKO_TRY(reopened, open_or_set_aside(path_));
    SqliteSettlementStore& fresh = *reopened.store;
    // Statements first: each must be finalised before the connection it belongs to closes.
    select_all_ = std::move(fresh.select_all_);
    insert_ = std::move(fresh.insert_);
    update_attempts_ = std::move(fresh.update_attempts_);
    delete_ = std::move(fresh.delete_);
    database_ = std::move(fresh.database_);
    identity_ = fresh.identity_;
    std::string notice = path_error(path_, present ? "the file was replaced under the daemon"
                                                   : "the file was deleted under the daemon")
                             .text() +
                         "; a fresh one holds the " + std::to_string(kept.size()) +
                         " settlement(s) still owed";
    if (reopened.set_aside) {
        notice += " (the file found there was damaged and set aside as " + reopened.set_aside->moved_to + ")";
    }
    notice_ = std::move(notice);
    // These go in behind the rows the file already has, and a UUID found there keeps the file's
    // row.
    for (const PendingSettlement& settlement : kept) {
        PLENKO_TRY_VOID(insert(settlement));
    }
    return {};
}

// Only reads, so that problem can run it on a read-only connection. Returns the names of the
// table's columns, an empty set when the table is missing, from which prepare_statements works out
// what to add.
std::expected<std::set<std::string>, StoreOpenFailure> SqliteSettlementStore::verify_contents() const {
    const auto failure = [this](PlenkoError error) {
        return std::unexpected(StoreOpenFailure{std::move(error), last_failure_is_damage()});
    };
    // For findings where SQLite itself reported no error, so last_failure_is_damage could not
    // tell; the verdict is set by hand.
    const auto damage = [this](std::string_view what) {
        return std::unexpected(StoreOpenFailure{path_error(path_, what), true});
    };
    auto verdict = first_text("PRAGMA quick_check", "checking the database");
    if (!verdict) {
        return failure(verdict.error());
    }
    if (*verdict != "ok") {
        return damage("database is damaged: " + *verdict);
    }
    auto version_text = first_text("PRAGMA user_version", "reading the schema version");
    if (!version_text) {
        return failure(version_text.error());
    }
    const int version = std::atoi(version_text->c_str());
    // With kSchemaVersion at 1, a new file's 0 and a current file's 1 pass, while 2 counts as
    // damage, so that open_or_set_aside renames the file instead of altering its table.
    if (version > kSchemaVersion) {
        return damage("schema version " + *version_text + " is unknown to this program");
    }

    auto columns = prepare(kColumnNames);
    if (!columns) {
        return failure(columns.error());
    }
    std::set<std::string> present;
    for (int stepped = sqlite3_step(columns->get()); stepped == SQLITE_ROW;
         stepped = sqlite3_step(columns->get())) {
        present.insert(column_text(columns->get(), 0));
    }
    columns->reset();
    // A missing table passes, as it is yet to be created. One that lacks, say, `attempts` is
    // refused, because kAddedColumns has no definition to add it with.
    if (!present.empty() && !std::ranges::all_of(kFirstColumns, [&present](std::string_view name) {
            return present.contains(std::string(name));
        })) {
        return damage("its pending_settlements table is of a schema unknown to this program");
    }
    return present;
}

Result<SqliteSettlementStore::Database> SqliteSettlementStore::open_read_only(const std::string& path) {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    Database database(raw);
    if (opened != SQLITE_OK) {
        return std::unexpected(
            path_error(path, raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(opened)));
    }
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, kBusyTimeoutMillis);
    return database;
}

// No file and a file without the table both mean that nothing is owed. The table is not upgraded
// here; the query adapts to the columns found instead.
Result<std::vector<PendingSettlement>> SqliteSettlementStore::read(const std::string& path) {
    if (!std::filesystem::exists(path)) {
        return std::vector<PendingSettlement>{};
    }
    PLENKO_TRY(database, open_read_only(path));
    sqlite3* raw = database.get();
    // Columns added since the first version read as empty in a file that lacks them.
    std::string sql = "SELECT uuid, kind, kept_at, attempts";
    {
        sqlite3_stmt* names = nullptr;
        if (sqlite3_prepare_v2(raw, kColumnNames.data(), static_cast<int>(kColumnNames.size()), &names,
                               nullptr) != SQLITE_OK) {
            return std::unexpected(path_error(path, sqlite3_errmsg(raw)));
        }
        const Statement owned(names);
        std::set<std::string> present;
        while (sqlite3_step(names) == SQLITE_ROW) {
            present.insert(column_text(names, 0));
        }
        if (present.empty()) {
            return std::vector<PendingSettlement>{};
        }
        for (const auto& [name, definition] : kAddedColumns) {
            // A table with only the first columns gives "attempts, '', '' FROM", which keeps item
            // and amount at columns 4 and 5 for row_settlement.
            sql += present.contains(std::string(name)) ? ", " + std::string(name) : std::string(", ''");
        }
    }
    sql += " FROM pending_settlements ORDER BY rowid";
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(raw, sql.c_str(), static_cast<int>(sql.size()), &select, nullptr) != SQLITE_OK) {
        return std::unexpected(path_error(path, sqlite3_errmsg(raw)));
    }
    const Statement owned(select);
    std::vector<PendingSettlement> settlements;
    for (int stepped = sqlite3_step(select); stepped != SQLITE_DONE; stepped = sqlite3_step(select)) {
        if (stepped != SQLITE_ROW) {
            return std::unexpected(path_error(path, sqlite3_errmsg(raw)));
        }
        const std::string kind_name = column_text(select, 1);
        const auto kind = settlement_kind_from_name(kind_name);
        if (!kind) {
            return std::unexpected(path_error(path, "unknown settlement kind \"" + kind_name + "\""));
        }
        settlements.push_back(row_settlement(select, *kind));
    }
    return settlements;
}

// Returns the first problem found, or nothing when the checks pass. A file that does not exist yet
// is no problem once its folder has passed, as open creates it.
std::optional<std::string> SqliteSettlementStore::problem(const std::string& path) {
    if (auto refused = folder_of_file_problem(path)) {
        return refused;
    }
    if (!std::filesystem::exists(path)) {
        return std::nullopt;
    }
    if (auto refused = writable_file_problem(path)) {
        return refused;
    }
    auto database = open_read_only(path);
    if (!database) {
        return database.error().text();
    }
    // Used for verify_contents alone: the statements of this object are never prepared and its
    // identity is empty, so the calls that load or change rows would not work on it.
    const SqliteSettlementStore looked_at(path, std::move(*database), FileIdentity{});
    const auto verified = looked_at.verify_contents();
    if (verified) {
        return std::nullopt;
    }
    const std::string found = verified.error().error.text();
    if (verified.error().damaged) {
        return found + "; at its start the daemon sets it aside and begins a fresh one";
    }
    return found;
}

std::optional<std::string> settlement_store_path(const std::optional<std::string>& configured,
                                                 const char* state_directory) {
    if (configured) {
        return configured;
    }
    // With nothing configured and no state directory there is no path, which open_settlement_store
    // answers with the memory store.
    if (state_directory == nullptr || state_directory[0] == '\0') {
        return std::nullopt;
    }
    const std::string_view directories(state_directory);
    // Of a list separated by colons the first entry counts: "/a:/b" leads to the folder /a.
    // Without a colon, find returns npos and substr takes the whole text.
    const std::string first(directories.substr(0, directories.find(':')));
    return (std::filesystem::path(first) / kDefaultStoreName).string();
}

Result<OpenedStore> open_settlement_store(const std::optional<std::string>& path) {
    if (!path) {
        return OpenedStore{std::make_unique<MemorySettlementStore>(), std::nullopt};
    }
    PLENKO_TRY(opened, open_or_set_aside(*path));
    return OpenedStore{std::move(opened.store), std::move(opened.set_aside)};
}

std::string describe_settlement_store(const std::optional<std::string>& path) {
    return path ? "in " + *path : std::string("in memory only");
}

}  // namespace plenko
