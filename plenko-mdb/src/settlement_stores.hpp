#pragma once

// Pending settlements in an SQLite database file, so that neither a restart nor a power cut
// loses one: every change is its own transaction, written ahead to the log and synced to the
// disk before the call returns.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plenko-core/src/error.hpp"
#include "plenko-mdb/src/settlement_store.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace plenko {

class SqliteSettlementStore final : public SettlementStore {
public:
    // Opens the database at `path`, creating the file (readable by its owner only) and the
    // table when they are missing. A path whose folder does not exist, a folder, a file that is
    // not such a database or a damaged one: PlenkoError::Config naming the path.
    [[nodiscard]] static Result<std::unique_ptr<SqliteSettlementStore>> open(const std::string& path);

    [[nodiscard]] Result<std::vector<PendingSettlement>> load() override;
    [[nodiscard]] Result<void> add(const PendingSettlement& settlement) override;
    [[nodiscard]] Result<void> set_attempts(std::string_view uuid, std::uint32_t attempts) override;
    [[nodiscard]] Result<void> remove(std::string_view uuid) override;

private:
    struct DatabaseCloser {
        void operator()(sqlite3* database) const noexcept;
    };
    struct StatementFinalizer {
        void operator()(sqlite3_stmt* statement) const noexcept;
    };
    using Database = std::unique_ptr<sqlite3, DatabaseCloser>;
    using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

    SqliteSettlementStore(std::string path, Database database);

    [[nodiscard]] Result<void> prepare_statements();
    [[nodiscard]] Result<Statement> prepare(std::string_view sql) const;
    // The first column of the first row of a statement that must return one.
    [[nodiscard]] Result<std::string> first_text(std::string_view sql, std::string_view what) const;
    // Runs a statement that returns no rows, with its parameters already bound.
    [[nodiscard]] Result<void> run(sqlite3_stmt* statement) const;
    [[nodiscard]] PlenkoError error(std::string_view what) const;

    std::string path_;
    // Declared before the statements, so that they are finalised before the database closes.
    Database database_;
    Statement select_all_;
    Statement insert_;
    Statement update_attempts_;
    Statement delete_;
};

// The store the configuration asks for: the database at `path`, or memory when there is none.
[[nodiscard]] Result<std::unique_ptr<SettlementStore>> open_settlement_store(
    const std::optional<std::string>& path);

}  // namespace plenko
