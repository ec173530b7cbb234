// The bridge with a real Qt event loop: operations called on a worker thread are applied on the
// UI thread, in order, with copies of their texts, and become silent no-ops once the window's
// state is gone.

#include <QCoreApplication>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plenko-topup/src/app_state.hpp"
#include "plenko-topup/src/kiosk_ui.hpp"
#include "plenko-topup/tests/kiosk/qt_printers.hpp"

namespace plenko {
namespace {

constexpr int kWaitMs = 10000;

// Every change of AppState, as "property=value", in the order the signals came.
class ChangeLog {
public:
    explicit ChangeLog(AppState& state) {
        QObject::connect(&state, &AppState::screenChanged,
                         [this, &state] { add("screen", std::to_string(state.screen())); });
        QObject::connect(&state, &AppState::customer_nameChanged,
                         [this, &state] { add("customer_name", state.customer_name().toStdString()); });
        QObject::connect(&state, &AppState::balance_textChanged,
                         [this, &state] { add("balance_text", state.balance_text().toStdString()); });
        QObject::connect(&state, &AppState::noticeChanged,
                         [this, &state] { add("notice", state.notice().toStdString()); });
        QObject::connect(&state, &AppState::result_kindChanged,
                         [this, &state] { add("result_kind", std::to_string(state.result_kind())); });
        QObject::connect(&state, &AppState::result_textChanged,
                         [this, &state] { add("result_text", state.result_text().toStdString()); });
        QObject::connect(&state, &AppState::min_centsChanged, [this] { add("min_cents", "?"); });
        QObject::connect(&state, &AppState::max_centsChanged, [this] { add("max_cents", "?"); });
        QObject::connect(&state, &AppState::amount_tilesChanged, [this] { add("amount_tiles", "?"); });
    }

    [[nodiscard]] const std::vector<std::string>& entries() const { return entries_; }

    // Runs the event loop until `count` changes have been logged.
    [[nodiscard]] bool wait_for(std::size_t count) {
        return QTest::qWaitFor([&] { return entries_.size() >= count; }, kWaitMs);
    }

private:
    void add(const char* property, const std::string& value) {
        entries_.push_back(std::string(property) + "=" + value);
    }

    std::vector<std::string> entries_;
};

// Runs `work` on a worker thread and waits for it to finish, without running the event loop.
void on_worker(const std::function<void()>& work) {
    std::thread(work).join();
}

// A state in which every write of every operation changes a value, so each one shows in the log.
void fill_with_other_values(AppState& state) {
    state.set_screen(qml::ScreenEnum::Waiting);
    state.set_customer_name(QStringLiteral("old name"));
    state.set_balance_text(QStringLiteral("old balance"));
    state.set_notice(QStringLiteral("old notice"));
    state.set_result_kind(qml::ResultKindEnum::Error);
    state.set_result_text(QStringLiteral("old result"));
}

struct OperationCase {
    const char* name;
    std::function<void(KioskUi&)> call;
    std::vector<std::string> writes;
};

TEST(KioskUiTest, EachOperationWritesItsPropertiesInOrderOnTheUiThread) {
    const OperationCase cases[] = {
        {"set_screen", [](KioskUi& ui) { ui.set_screen(Screen::Result); }, {"screen=3"}},
        {"show_idle", [](KioskUi& ui) { ui.show_idle(); }, {"notice=", "screen=0"}},
        {"show_unknown_card",
         [](KioskUi& ui) { ui.show_unknown_card(); },
         {"notice=Karte unbekannt", "screen=0"}},
        {"show_balance",
         [](KioskUi& ui) { ui.show_balance("Anna", "12.50"); },
         {"customer_name=Anna", "balance_text=12.50", "screen=1"}},
        {"show_balance without a name",
         [](KioskUi& ui) { ui.show_balance("", "0.00"); },
         {"customer_name=", "balance_text=0.00", "screen=1"}},
        {"show_result success",
         [](KioskUi& ui) { ui.show_result(ResultKind::Success, "37.50"); },
         {"result_kind=0", "result_text=37.50", "screen=3"}},
        {"show_result unconfirmed",
         [](KioskUi& ui) { ui.show_result(ResultKind::Unconfirmed, ""); },
         {"result_kind=2", "result_text=", "screen=3"}},
    };
    for (const OperationCase& operation : cases) {
        SCOPED_TRACE(operation.name);
        AppState state;
        fill_with_other_values(state);
        KioskUi ui(state);
        ChangeLog log(state);

        on_worker([&] { operation.call(ui); });
        EXPECT_TRUE(log.entries().empty()) << "applied before the UI thread ran its event loop";
        ASSERT_TRUE(log.wait_for(operation.writes.size()));
        // Anything else the task might write would have been applied in the same task.
        QCoreApplication::processEvents();
        EXPECT_EQ(log.entries(), operation.writes);
    }
}

TEST(KioskUiTest, WritingTheShownScreenAgainChangesNothing) {
    AppState state;
    KioskUi ui(state);
    ChangeLog log(state);
    on_worker([&] {
        ui.set_screen(Screen::Waiting);
        ui.set_screen(Screen::Waiting);
        ui.set_screen(Screen::Result);
    });
    ASSERT_TRUE(log.wait_for(2));
    QCoreApplication::processEvents();
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"screen=2", "screen=3"}));
}

TEST(KioskUiTest, OperationsTakeEffectInTheOrderTheyWereCalled) {
    constexpr int kCycles = 300;
    AppState state;
    KioskUi ui(state);
    ChangeLog log(state);
    std::vector<std::string> expected;
    for (int i = 0; i < kCycles; ++i) {
        const std::string n = std::to_string(i);
        for (const std::string& entry :
             {"customer_name=name " + n, "balance_text=" + n + ".00", std::string("screen=1"),
              std::string("screen=2"), "result_text=" + n + ".50", std::string("screen=3"),
              std::string("screen=0"), std::string("notice=Karte unbekannt"), std::string("notice=")}) {
            expected.push_back(entry);
        }
    }

    on_worker([&] {
        for (int i = 0; i < kCycles; ++i) {
            const std::string n = std::to_string(i);
            ui.show_balance("name " + n, n + ".00");
            ui.set_screen(Screen::Waiting);
            ui.show_result(ResultKind::Success, n + ".50");
            ui.show_idle();
            ui.show_unknown_card();
            ui.show_idle();
        }
    });
    ASSERT_TRUE(log.wait_for(expected.size()));
    EXPECT_EQ(log.entries(), expected);
}

TEST(KioskUiTest, TheTaskKeepsCopiesOfTheTexts) {
    AppState state;
    KioskUi ui(state);
    on_worker([&] {
        auto name = std::make_unique<std::string>("Anna-Lena Müller-Lüdenscheidt");
        auto balance = std::make_unique<std::string>("1234567.89");
        auto result = std::make_unique<std::string>("25.00");
        ui.show_balance(*name, *balance);
        ui.show_result(ResultKind::Success, *result);
        // The caller may reuse and release its texts as soon as the calls have returned.
        name->assign(name->size(), 'x');
        balance->assign("0");
        result->clear();
        name.reset();
        balance.reset();
        result.reset();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.screen() == qml::ScreenEnum::Result; }, kWaitMs));
    EXPECT_EQ(state.customer_name(), QStringLiteral("Anna-Lena Müller-Lüdenscheidt"));
    EXPECT_EQ(state.balance_text(), QStringLiteral("1234567.89"));
    EXPECT_EQ(state.result_text(), QStringLiteral("25.00"));
}

TEST(KioskUiTest, CopiesOfTheBridgeReachTheSameState) {
    AppState state;
    KioskUi original(state);
    on_worker([copy = original]() mutable { copy.show_unknown_card(); });
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return state.notice() == QStringLiteral("Karte unbekannt"); }, kWaitMs));
}

void call_every_operation(KioskUi& ui) {
    ui.show_balance("Anna", "12.50");
    ui.set_screen(Screen::Waiting);
    ui.show_result(ResultKind::Failed, "");
    ui.show_unknown_card();
    ui.show_idle();
}

TEST(KioskUiTest, OperationsAfterTheStateIsGoneReturnAtOnceAndDoNothing) {
    auto state = std::make_unique<AppState>();
    KioskUi ui(*state);
    state.reset();

    const auto started = std::chrono::steady_clock::now();
    on_worker([&] {
        for (int i = 0; i < 1000; ++i) {
            call_every_operation(ui);
        }
    });
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // Generous: 5000 dropped calls take microseconds each; a call that waited for the UI thread
    // would never return here, since this thread runs no event loop meanwhile.
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    QCoreApplication::processEvents();
}

TEST(KioskUiTest, TasksQueuedAfterTheEventLoopEndedAreDroppedWithTheState) {
    auto state = std::make_unique<AppState>();
    KioskUi ui(*state);
    {
        QEventLoop loop;
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // The loop has ended; these tasks wait in the queue of a loop that no longer runs.
    on_worker([&] { call_every_operation(ui); });
    state.reset();
    // Had Qt kept them, they would now run against the destroyed state.
    QCoreApplication::processEvents();
    on_worker([&] { call_every_operation(ui); });
    QCoreApplication::processEvents();
}

TEST(KioskUiTest, TheStateMayGoWhileAWorkerKeepsPosting) {
    auto state = std::make_unique<AppState>();
    KioskUi ui(*state);
    std::atomic<int> calls_after_release{0};
    std::atomic<bool> released{false};
    std::atomic<bool> stop{false};
    int applied = 0;
    QObject::connect(state.get(), &AppState::screenChanged, [&] { ++applied; });

    std::thread worker([&, ui]() mutable {
        while (!stop.load()) {
            ui.set_screen(Screen::Waiting);
            ui.show_idle();
            if (released.load()) {
                calls_after_release.fetch_add(1);
            }
        }
    });
    const bool busy = QTest::qWaitFor([&] { return applied >= 200; }, kWaitMs);
    // Released on this thread, the UI thread, while the worker is in the middle of posting.
    state.reset();
    released.store(true);
    const bool kept_posting = QTest::qWaitFor([&] { return calls_after_release.load() >= 1000; }, kWaitMs);
    stop.store(true);
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_TRUE(busy);
    EXPECT_TRUE(kept_posting);
}

}  // namespace
}  // namespace plenko
