#pragma once

// The places that keep owed settlements: memory, for a device without a file, and an SQLite
// database file, so that neither a restart nor a power cut loses one (every change is its own
// transaction, written ahead to the log and synced to the disk before the call returns). And
// the choice between them that the configuration and the service manager make.

#include <sys/types.h>

#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "plenko-core/src/error.hpp"
#include "plenko-mdb/src/settlement.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace plenko {

// Keeps settlements for the life of the process, for devices configured without a file.
class MemorySettlementStore final : public SettlementStore {
public:
    [[nodiscard]] Result<std::vector<PendingSettlement>> load() override;
    [[nodiscard]] Result<void> add(const PendingSettlement& settlement) override;
    [[nodiscard]] Result<void> set_attempts(std::string_view uuid, std::uint32_t attempts) override;
    [[nodiscard]] Result<void> remove(std::string_view uuid) override;
    [[nodiscard]] bool durable() const noexcept override { return false; }

private:
    std::vector<PendingSettlement> settlements_;
};

// Why a database file could not be opened. A damaged one (not a database, failing its
// integrity check, or of a schema this version does not know) can be set aside; anything else
// (a missing folder, no permission, a full disk) is a fault of the box that needs an operator.
struct StoreOpenFailure {
    PlenkoError error;
    bool damaged = false;
};

class SqliteSettlementStore final : public SettlementStore {
public:
    // Opens the database at `path`, creating the file (readable by its owner only) and the
    // table when they are missing, and bringing a table of an earlier version up to date.
    // Errors are PlenkoError::Config naming the path.
    [[nodiscard]] static std::expected<std::unique_ptr<SqliteSettlementStore>, StoreOpenFailure> open(
        const std::string& path);

    // Reads what the database at `path` holds without changing anything on the disk; a file
    // that does not exist holds nothing.
    [[nodiscard]] static Result<std::vector<PendingSettlement>> read(const std::string& path);

    // Why the daemon could not keep settlements at `path`, found without changing the file: the
    // folder missing or not writable by this user, the file not readable and writable by it, or
    // the file damaged (the daemon would set it aside for a fresh one). Nothing when it can.
    [[nodiscard]] static std::optional<std::string> problem(const std::string& path);

    [[nodiscard]] Result<std::vector<PendingSettlement>> load() override;
    [[nodiscard]] Result<void> add(const PendingSettlement& settlement) override;
    [[nodiscard]] Result<void> set_attempts(std::string_view uuid, std::uint32_t attempts) override;
    [[nodiscard]] Result<void> remove(std::string_view uuid) override;
    [[nodiscard]] bool durable() const noexcept override { return true; }
    [[nodiscard]] std::optional<std::string> take_notice() override;

    [[nodiscard]] const std::string& path() const noexcept { return path_; }

private:
    struct DatabaseCloser {
        void operator()(sqlite3* database) const noexcept;
    };
    struct StatementFinalizer {
        void operator()(sqlite3_stmt* statement) const noexcept;
    };
    using Database = std::unique_ptr<sqlite3, DatabaseCloser>;
    using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

    // The file the connection has open, to notice when another takes its place at the path.
    struct FileIdentity {
        dev_t device = 0;
        ino_t inode = 0;
        friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
    };

    SqliteSettlementStore(std::string path, Database database, FileIdentity identity);

    // A connection that reads the file at `path` and never writes it.
    [[nodiscard]] static Result<Database> open_read_only(const std::string& path);
    [[nodiscard]] std::expected<void, StoreOpenFailure> prepare_statements();
    // The integrity check, the schema version and the table's columns; the columns present.
    [[nodiscard]] std::expected<std::set<std::string>, StoreOpenFailure> verify_contents() const;
    [[nodiscard]] Result<Statement> prepare(std::string_view sql) const;
    // The first column of the first row of a statement that must return one.
    [[nodiscard]] Result<std::string> first_text(std::string_view sql, std::string_view what) const;
    // Writes one row, without looking at the path first.
    [[nodiscard]] Result<void> insert(const PendingSettlement& settlement);
    // Runs a statement that returns no rows, with its parameters already bound.
    [[nodiscard]] Result<void> run(sqlite3_stmt* statement) const;
    [[nodiscard]] PlenkoError error(std::string_view what) const;
    // Whether the connection's last failure says the file is damaged rather than out of reach.
    [[nodiscard]] bool last_failure_is_damage() const noexcept;
    // Before every write: when the file at the path is no longer the one the connection has open
    // (deleted or replaced under the running daemon), a database is opened there afresh and
    // everything kept is written into it, so that nothing is kept in a file no one will find.
    [[nodiscard]] Result<void> stay_at_path();

    std::string path_;
    FileIdentity identity_;
    std::optional<std::string> notice_;
    // Declared before the statements, so that they are finalised before the database closes.
    Database database_;
    Statement select_all_;
    Statement insert_;
    Statement update_attempts_;
    Statement delete_;
};

// Where the daemon keeps owed settlements: the configured file; else, under a service manager
// that gives the service a state directory (STATE_DIRECTORY, the first of several), a file of
// that name there; else nothing, which means memory.
inline constexpr std::string_view kDefaultStoreName = "pending-settlements.sqlite3";
[[nodiscard]] std::optional<std::string> settlement_store_path(const std::optional<std::string>& configured,
                                                               const char* state_directory);

struct OpenedStore {
    std::unique_ptr<SettlementStore> store;
    // A damaged file found at the path and renamed beside itself, with why it was set aside.
    struct SetAside {
        std::string path;
        std::string moved_to;
        std::string reason;
    };
    std::optional<SetAside> set_aside;
};

// The store at `path` (memory when there is none). A damaged file is renamed to
// "<path>.damaged-<UTC time>" (its log files with it) and a fresh database takes its place.
[[nodiscard]] Result<OpenedStore> open_settlement_store(const std::optional<std::string>& path);

// "in <path>" or "in memory only", for the start record.
[[nodiscard]] std::string describe_settlement_store(const std::optional<std::string>& path);

}  // namespace plenko
