#include "plenko-mdb/src/settlement_stores.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <limits>

#include "plenko-core/src/transport/io.hpp"
#include "plenko-core/src/unique_fd.hpp"

namespace plenko {

namespace {

// Another process (an operator's query, the package's purge script) may hold the database
// briefly; a change waits that long for it before failing.
constexpr int kBusyTimeoutMillis = 5000;

// The Debian package's scripts read this table too: its name and columns are fixed.
constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS pending_settlements ("
    "uuid TEXT PRIMARY KEY, "
    "kind TEXT NOT NULL CHECK (kind IN ('commit','release')), "
    "kept_at INTEGER NOT NULL, "
    "attempts INTEGER NOT NULL DEFAULT 0)";

// Insertion order (the rowid) is the age order even when the wall clock has been set back.
constexpr std::string_view kSelectAll =
    "SELECT uuid, kind, kept_at, attempts FROM pending_settlements ORDER BY rowid";
constexpr std::string_view kInsert =
    "INSERT INTO pending_settlements (uuid, kind, kept_at, attempts) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT (uuid) DO NOTHING";
constexpr std::string_view kUpdateAttempts = "UPDATE pending_settlements SET attempts = ?2 WHERE uuid = ?1";
constexpr std::string_view kDelete = "DELETE FROM pending_settlements WHERE uuid = ?1";

PlenkoError path_error(const std::string& path, std::string_view what) {
    return PlenkoError::config("pending settlements at " + path + ": " + std::string(what));
}

// SQLite would create the file readable by everyone; its log files later take the database
// file's permissions, so creating it here for the owner alone covers all of them. The folder
// is synced as well: without its entry on the disk a power cut would lose the whole file.
Result<void> create_private_file(const std::string& path) {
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
    const unsigned char* text = sqlite3_column_text(statement, column);
    if (text == nullptr) {
        return {};
    }
    return {reinterpret_cast<const char*>(text),
            static_cast<std::size_t>(sqlite3_column_bytes(statement, column))};
}

}  // namespace

void SqliteSettlementStore::DatabaseCloser::operator()(sqlite3* database) const noexcept {
    sqlite3_close_v2(database);
}

void SqliteSettlementStore::StatementFinalizer::operator()(sqlite3_stmt* statement) const noexcept {
    sqlite3_finalize(statement);
}

SqliteSettlementStore::SqliteSettlementStore(std::string path, Database database)
    : path_(std::move(path)), database_(std::move(database)) {}

Result<std::unique_ptr<SqliteSettlementStore>> SqliteSettlementStore::open(const std::string& path) {
    if (auto created = create_private_file(path); !created) {
        return std::unexpected(created.error());
    }
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    Database database(raw);
    if (opened != SQLITE_OK) {
        return std::unexpected(
            path_error(path, raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(opened)));
    }
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, kBusyTimeoutMillis);

    std::unique_ptr<SqliteSettlementStore> store(new SqliteSettlementStore(path, std::move(database)));
    if (auto prepared = store->prepare_statements(); !prepared) {
        return std::unexpected(prepared.error());
    }
    return store;
}

Result<void> SqliteSettlementStore::prepare_statements() {
    // A file that is not a database fails at its first statement, this one. The log mode is
    // kept in the file; the sync level belongs to the connection and is set on every open.
    auto journal_mode = first_text("PRAGMA journal_mode=WAL", "switching to write-ahead logging");
    if (!journal_mode) {
        return std::unexpected(journal_mode.error());
    }
    if (*journal_mode != "wal") {
        return std::unexpected(
            path_error(path_, "write-ahead logging refused, journal mode is " + *journal_mode));
    }
    auto verdict = first_text("PRAGMA quick_check", "checking the database");
    if (!verdict) {
        return std::unexpected(verdict.error());
    }
    if (*verdict != "ok") {
        return std::unexpected(path_error(path_, "database is damaged: " + *verdict));
    }

    for (const std::string_view sql : {std::string_view("PRAGMA synchronous=FULL"), kCreateTable}) {
        auto statement = prepare(sql);
        if (!statement) {
            return std::unexpected(statement.error());
        }
        if (auto ran = run(statement->get()); !ran) {
            return std::unexpected(ran.error());
        }
    }

    for (auto [statement, sql] :
         {std::pair{&select_all_, kSelectAll}, std::pair{&insert_, kInsert},
          std::pair{&update_attempts_, kUpdateAttempts}, std::pair{&delete_, kDelete}}) {
        auto prepared = prepare(sql);
        if (!prepared) {
            return std::unexpected(prepared.error());
        }
        *statement = std::move(*prepared);
    }
    return {};
}

Result<std::string> SqliteSettlementStore::first_text(std::string_view sql, std::string_view what) const {
    auto statement = prepare(sql);
    if (!statement) {
        return std::unexpected(statement.error());
    }
    if (sqlite3_step(statement->get()) != SQLITE_ROW) {
        return std::unexpected(error(what));
    }
    return column_text(statement->get(), 0);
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
        if (!kind) {
            return std::unexpected(path_error(path_, "unknown settlement kind \"" + kind_name + "\""));
        }
        const std::int64_t attempts = std::clamp<std::int64_t>(sqlite3_column_int64(statement, 3), 0,
                                                               std::numeric_limits<std::uint32_t>::max());
        settlements.push_back(PendingSettlement{.uuid = column_text(statement, 0),
                                                .kind = *kind,
                                                .kept_at = sqlite3_column_int64(statement, 2),
                                                .attempts = static_cast<std::uint32_t>(attempts)});
    }
}

Result<void> SqliteSettlementStore::add(const PendingSettlement& settlement) {
    StatementRun running(insert_.get());
    if (!running.bind_text(1, settlement.uuid) ||
        !running.bind_text(2, settlement_kind_name(settlement.kind)) ||
        !running.bind_int64(3, settlement.kept_at) || !running.bind_int64(4, settlement.attempts)) {
        return std::unexpected(error("binding"));
    }
    return run(insert_.get());
}

Result<void> SqliteSettlementStore::set_attempts(std::string_view uuid, std::uint32_t attempts) {
    StatementRun running(update_attempts_.get());
    if (!running.bind_text(1, uuid) || !running.bind_int64(2, attempts)) {
        return std::unexpected(error("binding"));
    }
    return run(update_attempts_.get());
}

Result<void> SqliteSettlementStore::remove(std::string_view uuid) {
    StatementRun running(delete_.get());
    if (!running.bind_text(1, uuid)) {
        return std::unexpected(error("binding"));
    }
    return run(delete_.get());
}

Result<std::unique_ptr<SettlementStore>> open_settlement_store(const std::optional<std::string>& path) {
    if (!path) {
        return std::make_unique<MemorySettlementStore>();
    }
    auto store = SqliteSettlementStore::open(*path);
    if (!store) {
        return std::unexpected(store.error());
    }
    return std::move(*store);
}

}  // namespace plenko
