import QtQuick
import QtTest
import Plenko.Kiosk
import Plenko.Kiosk as Kiosk

// The state contract as QML sees it: enumeration values, the tile model and the callbacks.
TestCase {
    name: "AppStateFromQml"

    function init() {
        Probe.reset();
    }

    function test_enumeration_values_data() {
        return [
            { tag: "Screen.Idle", value: Kiosk.Screen.Idle, expected: 0 },
            { tag: "Screen.Amount", value: Kiosk.Screen.Amount, expected: 1 },
            { tag: "Screen.Waiting", value: Kiosk.Screen.Waiting, expected: 2 },
            { tag: "Screen.Result", value: Kiosk.Screen.Result, expected: 3 },
            { tag: "ResultKind.Success", value: ResultKind.Success, expected: 0 },
            { tag: "ResultKind.Failed", value: ResultKind.Failed, expected: 1 },
            { tag: "ResultKind.Unconfirmed", value: ResultKind.Unconfirmed, expected: 2 },
            { tag: "ResultKind.Error", value: ResultKind.Error, expected: 3 },
            { tag: "FlowStep.BalanceView", value: FlowStep.BalanceView, expected: 0 },
            { tag: "FlowStep.Tiles", value: FlowStep.Tiles, expected: 1 },
            { tag: "FlowStep.Keypad", value: FlowStep.Keypad, expected: 2 }
        ];
    }

    function test_enumeration_values(data) {
        compare(data.value, data.expected);
    }

    function test_screen_reads_back_as_written_data() {
        return [
            { tag: "Idle", value: Kiosk.Screen.Idle },
            { tag: "Amount", value: Kiosk.Screen.Amount },
            { tag: "Waiting", value: Kiosk.Screen.Waiting },
            { tag: "Result", value: Kiosk.Screen.Result }
        ];
    }

    function test_screen_reads_back_as_written(data) {
        AppState.screen = data.value;
        compare(AppState.screen, data.value);
        verify(AppState.screen === data.value, "strictly equal to the enumeration value");
        AppState.screen = Kiosk.Screen.Idle;
    }

    function test_amount_tiles_entries_by_position() {
        const tiles = AppState.amount_tiles;
        tiles.assign([{ label: "5,00 \u20ac", cents: 500 }, { label: "10,00 \u20ac", cents: 1000 }]);
        compare(tiles.count, 2);
        compare(tiles.get(0).label, "5,00 \u20ac");
        compare(tiles.get(1).cents, 1000);
        compare(Object.keys(tiles.get(2)).length, 0, "no entry beyond the list");
        compare(Object.keys(tiles.get(-1)).length, 0, "no entry before the list");
        tiles.assign([]);
        compare(tiles.count, 0);
    }

    function test_amount_tiles_drive_a_repeater() {
        AppState.amount_tiles.assign([{ label: "A", cents: 1 }, { label: "B", cents: 2 }, { label: "C", cents: 3 }]);
        const repeater = createTemporaryQmlObject(
            "import QtQuick; import Plenko.Kiosk; Repeater { model: AppState.amount_tiles; " +
            "delegate: Item { objectName: model.label + '=' + model.cents } }", this);
        compare(repeater.count, 3);
        compare(repeater.itemAt(2).objectName, "C=3");
        AppState.amount_tiles.assign([]);
        compare(repeater.count, 0);
    }

    function test_callbacks_reach_the_installed_handlers() {
        AppState.amount_chosen(1500);
        AppState.amount_chosen(-5);
        AppState.cancel();
        AppState.cancel();
        compare(Probe.amounts, [1500, -5]);
        compare(Probe.cancels, 2);
    }
}
