// AppState as the screens and the application see it: property names, types and defaults through
// Qt's meta-object system (which is what QML reads), change signals, the tile model and the two
// callbacks' handlers.

#include <QMetaProperty>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "plenko-topup/src/app_state.hpp"
#include "plenko-topup/tests/kiosk/qt_printers.hpp"

namespace plenko {
namespace {

// Reads AppState by property name through Qt's meta-object system, the way QML does, and also
// directly from C++. Table-driven tests hold the contract for names, types, defaults and change
// signals, and the same tables drive writes that must signal only on a real change. Further tests
// follow the tile list from the setter into the model and its signals, and the two callbacks from
// a call to the handler last set. Each test builds its own objects, so no order between tests
// matters. An unknown name has index -1 and gives an invalid property, which callers can test with
// isValid().
QMetaProperty property_of(const QObject& object, const char* name) {
    const QMetaObject* meta = object.metaObject();
    return meta->property(meta->indexOfProperty(name));
}

// `value` as an int when `like` is one (enumerations read back as their own type), else as text.
QVariant same_kind(const QVariant& value, const QVariant& like) {
    // The expected value picks the conversion: for screen, an initial of 0 turns the enumeration
    // read back into the int 0, so both sides of the comparison have one type.
    if (like.typeId() == QMetaType::Int) {
        return value.toInt();
    }
    return value.toString();
}

struct PropertyContract {
    const char* name;
    const char* type;
    // Left invalid when the default can't be written as a value; the loop then skips the
    // comparison.
    QVariant initial;  // an int for numbers and enumerations, else a text
    bool writable;
};

TEST(AppStateTest, EveryPropertyHasItsNameTypeDefaultAndChangeSignal) {
    // The type strings must match the meta-object's spelling exactly, namespaces included, because
    // they are compared as text.
    const PropertyContract contracts[] = {
        {"screen", "plenko::qml::ScreenEnum::Value", 0, true},
        {"amount_tiles", "plenko::AmountTileModel*", QVariant(), false},
        {"min_cents", "int", 0, true},
        {"max_cents", "int", 20000, true},
        {"customer_name", "QString", QString(), true},
        {"balance_text", "QString", QString(), true},
        {"notice", "QString", QString(), true},
        {"result_kind", "plenko::qml::ResultKindEnum::Value", 0, true},
        {"result_text", "QString", QString(), true},
    };
    AppState state;
    for (const PropertyContract& contract : contracts) {
        SCOPED_TRACE(contract.name);
        const QMetaProperty property = property_of(state, contract.name);
        // Fatal, because the checks below would describe a property that doesn't exist; it ends
        // the whole test, so later rows go unchecked.
        ASSERT_TRUE(property.isValid());
        EXPECT_STREQ(property.typeName(), contract.type);
        EXPECT_EQ(property.isWritable(), contract.writable);
        ASSERT_TRUE(property.hasNotifySignal());
        EXPECT_EQ(property.notifySignal().name().toStdString(), std::string(contract.name) + "Changed");
        if (contract.initial.isValid()) {
            EXPECT_EQ(same_kind(property.read(&state), contract.initial), contract.initial);
        }
    }
    // propertyOffset() leaves out properties inherited from QObject, such as objectName. The nine
    // rows must therefore equal the class's own properties, and a new property needs a new row
    // here.
    EXPECT_EQ(state.metaObject()->propertyCount() - state.metaObject()->propertyOffset(),
              static_cast<int>(std::size(contracts)))
        << "AppState has properties beyond the contract";
    // The tile model's default is checked here, since its row has no initial value: the model
    // exists from the start and is empty.
    ASSERT_NE(state.amount_tiles(), nullptr);
    EXPECT_EQ(state.amount_tiles()->rowCount(), 0);
}

struct WriteCase {
    const char* name;
    // Must differ from the property's default, or the write would rightly stay silent and the
    // expected single signal would not come.
    QVariant other;
};

TEST(AppStateTest, AWriteSignalsOnlyWhenItChangesTheValue) {
    const WriteCase cases[] = {
        {"screen", 2},
        {"min_cents", 500},
        {"max_cents", 10000},
        {"customer_name", QStringLiteral("Anna")},
        {"balance_text", QStringLiteral("12.50")},
        {"notice", QStringLiteral("Karte unbekannt")},
        {"result_kind", 3},
        {"result_text", QStringLiteral("37.50")},
    };
    for (const WriteCase& write : cases) {
        SCOPED_TRACE(write.name);
        // A fresh state for each row, so every property starts from its default.
        AppState state;
        const QMetaProperty property = property_of(state, write.name);
        const QVariant initial = property.read(&state);
        // The spy counts cumulatively: 0 after writing the initial value, 1 after the new one,
        // still 1 after repeating it.
        QSignalSpy changes(&state, property.notifySignal());

        ASSERT_TRUE(property.write(&state, initial));
        EXPECT_EQ(changes.count(), 0) << "writing the current value";
        ASSERT_TRUE(property.write(&state, write.other));
        EXPECT_EQ(changes.count(), 1);
        EXPECT_EQ(same_kind(property.read(&state), write.other), write.other);
        ASSERT_TRUE(property.write(&state, write.other));
        EXPECT_EQ(changes.count(), 1) << "writing the same value again";
    }
}

TEST(AppStateTest, ScreenAndResultKindConvertWithTheirNumbers) {
    // Pins the numbers themselves, so reordering either enumeration shows up here.
    const std::pair<Screen, int> screens[] = {
        {Screen::Idle, 0}, {Screen::Amount, 1}, {Screen::Waiting, 2}, {Screen::Result, 3}};
    for (const auto& [screen, number] : screens) {
        EXPECT_EQ(static_cast<int>(to_qml(screen)), number);
    }
    const std::pair<ResultKind, int> kinds[] = {{ResultKind::Success, 0},
                                                {ResultKind::Failed, 1},
                                                {ResultKind::Unconfirmed, 2},
                                                {ResultKind::Error, 3}};
    for (const auto& [kind, number] : kinds) {
        EXPECT_EQ(static_cast<int>(to_qml(kind)), number);
    }
}

TEST(AppStateTest, AmountTilesAreAListModelSetAsAWhole) {
    AppState state;
    // Taken once and used after each replacement, so the test relies on the state keeping the same
    // model object and changing only its contents.
    AmountTileModel& tiles = *state.amount_tiles();
    QSignalSpy replaced(&state, &AppState::amount_tilesChanged);
    QSignalSpy count_changed(&tiles, &AmountTileModel::countChanged);
    QSignalSpy reset(&tiles, &QAbstractItemModel::modelReset);

    state.set_amount_tiles({{QStringLiteral("5,00 €"), 500}, {QStringLiteral("10,00 €"), 1000}});
    EXPECT_EQ(replaced.count(), 1);
    EXPECT_EQ(count_changed.count(), 1);
    EXPECT_EQ(reset.count(), 1);
    ASSERT_EQ(tiles.rowCount(), 2);
    EXPECT_EQ(tiles.count(), 2);
    const QHash<int, QByteArray> roles = tiles.roleNames();
    // Role numbers are looked up by name, with -1 for a missing role, so the test doesn't depend
    // on their values.
    const int label = roles.key("label", -1);
    const int cents = roles.key("cents", -1);
    ASSERT_NE(label, -1);
    ASSERT_NE(cents, -1);
    EXPECT_EQ(tiles.data(tiles.index(1), label).toString(), QStringLiteral("10,00 €"));
    EXPECT_EQ(tiles.data(tiles.index(0), cents).toInt(), 500);
    // With two rows the valid ones are 0 and 1, so row 2 is the first beyond the end.
    EXPECT_FALSE(tiles.data(tiles.index(2), label).isValid()) << "no row beyond the list";
    EXPECT_EQ(tiles.get(0).value(QStringLiteral("cents")).toInt(), 500);
    // get() answers a row outside the list, past the end or negative, with an empty map.
    EXPECT_TRUE(tiles.get(2).isEmpty());
    EXPECT_TRUE(tiles.get(-1).isEmpty());

    // Same length, new content: the model resets and the property signals, the count does not.
    state.set_amount_tiles({{QStringLiteral("1,00 €"), 100}, {QStringLiteral("2,00 €"), 200}});
    EXPECT_EQ(replaced.count(), 2);
    EXPECT_EQ(count_changed.count(), 1);
    EXPECT_EQ(tiles.get(1).value(QStringLiteral("label")).toString(), QStringLiteral("2,00 €"));

    // The count goes from 2 to 0, which brings the second count signal; the earlier swap of two
    // tiles for two brought none.
    state.set_amount_tiles({});
    EXPECT_EQ(tiles.rowCount(), 0);
    EXPECT_EQ(count_changed.count(), 2);
}

TEST(AppStateTest, AssignTakesTilesFromAListOfMaps) {
    AmountTileModel tiles;
    // A missing or unreadable cents value becomes 0 and the tile is kept, so three maps give three
    // steps.
    tiles.assign({QVariantMap{{"label", "A"}, {"cents", 250}}, QVariantMap{{"label", "B"}},
                  QVariantMap{{"label", "C"}, {"cents", "not a number"}}});
    ASSERT_EQ(tiles.steps().size(), 3);
    EXPECT_EQ(tiles.steps()[0], (AmountStep{QStringLiteral("A"), 250}));
    EXPECT_EQ(tiles.steps()[1], (AmountStep{QStringLiteral("B"), 0}));
    EXPECT_EQ(tiles.steps()[2], (AmountStep{QStringLiteral("C"), 0}));
}

TEST(AppStateTest, CallbacksWithoutHandlersDoNothing) {
    // There is no expectation to check: the test passes if both calls return normally. The const
    // state also requires that the callbacks be callable on a const object.
    const AppState state;
    state.amount_chosen(1500);
    state.cancel();
}

TEST(AppStateTest, CallbacksReachTheLatestHandler) {
    AppState state;
    std::vector<std::string> calls;
    state.set_amount_chosen_handler(
        [&](qint32 cents) { calls.push_back("first amount " + std::to_string(cents)); });
    state.set_cancel_handler([&] { calls.push_back("first cancel"); });
    // A negative amount reaches the handler unchanged; the callback does no range check.
    state.amount_chosen(-5);
    state.cancel();
    // Setting a handler replaces the earlier one. Were both kept, the later calls would add
    // further "first" entries to the list.
    state.set_amount_chosen_handler(
        [&](qint32 cents) { calls.push_back("second amount " + std::to_string(cents)); });
    state.set_cancel_handler([&] { calls.push_back("second cancel"); });
    state.amount_chosen(1500);
    state.cancel();
    state.cancel();

    const std::vector<std::string> expected = {"first amount -5", "first cancel", "second amount 1500",
                                               "second cancel", "second cancel"};
    EXPECT_EQ(calls, expected);
}

TEST(AppStateTest, CallbacksAreInvokableFromQml) {
    AppState state;
    int cancels = 0;
    qint32 chosen = 0;
    state.set_cancel_handler([&] { ++cancels; });
    state.set_amount_chosen_handler([&](qint32 cents) { chosen = cents; });
    // invokeMethod finds only methods known to the meta-object and returns false for others. The
    // state lives in this thread, so the call is direct and its effect can be checked without an
    // event loop.
    EXPECT_TRUE(QMetaObject::invokeMethod(&state, "cancel"));
    EXPECT_TRUE(QMetaObject::invokeMethod(&state, "amount_chosen", Q_ARG(int, 2000)));
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(chosen, 2000);
}

}  // namespace
}  // namespace plenko
