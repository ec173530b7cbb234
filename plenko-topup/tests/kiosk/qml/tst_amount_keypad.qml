import QtQuick
import QtTest
import Plenko.Kiosk

// The custom amount keypad, driven by taps as a customer would: the key rules, the display, the
// validity of the entry and what "Aufladen" and "Zurück" do.
TestCase {
    id: testCase
    name: "AmountKeypad"
    width: 1024
    height: 600
    visible: true
    when: windowShown

    Component {
        id: amountFlow
        AmountFlow {}
    }

    function init() {
        AppState.min_cents = 0;
        AppState.max_cents = 20000;
        AppState.amount_tiles.assign([{ label: "5,00 \u20ac", cents: 500 }]);
        Probe.reset();
    }

    function cleanupTestCase() {
        AppState.amount_tiles.assign([]);
    }

    function verifyColor(actual, expected, what) {
        verify(Qt.colorEqual(actual, expected), what + ": " + actual + " is not " + expected);
    }

    function page(flow) {
        return findChild(flow, "page").item;
    }

    // Taps the control `name` on the page the screen shows now.
    function tap(flow, name) {
        const control = findChild(page(flow), name);
        verify(control, name + " on the page shown");
        mouseClick(control);
    }

    function keyName(key) {
        return key === "\u232b" ? "keyBackspace" : "key" + key;
    }

    // A new screen on the keypad page, reached by taps from the balance page.
    function keypad() {
        const flow = createTemporaryObject(amountFlow, testCase);
        verify(flow);
        tap(flow, "topUp");
        tap(flow, "customAmount");
        compare(flow.step, FlowStep.Keypad);
        return flow;
    }

    function type(flow, keys) {
        for (const key of keys)
            tap(flow, keyName(key));
    }

    function test_keys_data() {
        return [
            { tag: "1 5 0 0", keys: "1500", entry: 1500, shown: "15,00 \u20ac" },
            { tag: "2 0 0 0 0 reaches the maximum", keys: "20000", entry: 20000, shown: "200,00 \u20ac" },
            { tag: "2 0 0 0 0 then 0", keys: "200000", entry: 20000, shown: "200,00 \u20ac" },
            { tag: "2 0 0 0 0 then every digit", keys: "20000123456789", entry: 20000,
              shown: "200,00 \u20ac" },
            { tag: "2 5 0 0 0 stops at 2500", keys: "25000", entry: 2500, shown: "25,00 \u20ac" },
            { tag: "a digit after the stop still fits", keys: "25001", entry: 2500, shown: "25,00 \u20ac" },
            { tag: "backspace on 1234", keys: "1234\u232b", entry: 123, shown: "1,23 \u20ac" },
            { tag: "backspace on 7", keys: "7\u232b", entry: 0, shown: "0,00 \u20ac" },
            { tag: "backspace on 0", keys: "\u232b", entry: 0, shown: "0,00 \u20ac" },
            { tag: "backspace twice, then typing on", keys: "987\u232b\u232b5", entry: 95,
              shown: "0,95 \u20ac" },
            { tag: "0 on 0", keys: "00", entry: 0, shown: "0,00 \u20ac" },
            { tag: "leading zeros", keys: "005", entry: 5, shown: "0,05 \u20ac" },
            { tag: "C clears", keys: "1234C", entry: 0, shown: "0,00 \u20ac" },
            { tag: "C, then typing on", keys: "99C42", entry: 42, shown: "0,42 \u20ac" },
            { tag: "maximum 99", max: 99, keys: "999", entry: 99, shown: "0,99 \u20ac" },
            { tag: "maximum 0 takes no digit", max: 0, keys: "10", entry: 0, shown: "0,00 \u20ac" },
            { tag: "negative maximum takes no digit", max: -100, keys: "5", entry: 0, shown: "0,00 \u20ac" },
            { tag: "largest maximum", max: 2147483647, keys: "21474836479", entry: 2147483647,
              shown: "21474836,47 \u20ac" }
        ];
    }

    function test_keys(data) {
        if (data.max !== undefined)
            AppState.max_cents = data.max;
        const flow = keypad();
        type(flow, data.keys);
        compare(flow.entry, data.entry);
        compare(findChild(page(flow), "amount").text, data.shown);
        compare(Probe.amounts, [], "keys report nothing");
        compare(Probe.cancels, 0);
    }

    function test_maximum_is_read_at_each_tap() {
        const flow = keypad();
        type(flow, "5");
        AppState.max_cents = 40;
        type(flow, "0");
        compare(flow.entry, 5, "50 is above the new maximum");
        type(flow, "3");
        compare(flow.entry, 5, "53 too");
        AppState.max_cents = 100;
        type(flow, "0");
        compare(flow.entry, 50);
    }

    // Entries typed from 0 with the given minimum: whether "Aufladen" is green and what its tap
    // reports.
    function test_confirm_data() {
        return [
            { tag: "min 500, entry 0", min: 500, keys: "", valid: false },
            { tag: "min 500, entry 1", min: 500, keys: "1", valid: false },
            { tag: "min 500, entry 499", min: 500, keys: "499", valid: false },
            { tag: "min 500, entry 500", min: 500, keys: "500", valid: true },
            { tag: "min 500, entry 20000", min: 500, keys: "20000", valid: true },
            { tag: "min 0, entry 0", min: 0, keys: "", valid: false },
            { tag: "min 0, entry 0 typed as zeros", min: 0, keys: "000", valid: false },
            { tag: "min 0, entry 1", min: 0, keys: "1", valid: true },
            { tag: "negative min, entry 0", min: -500, keys: "", valid: false },
            { tag: "negative min, entry 3", min: -500, keys: "3", valid: true },
            { tag: "min above max, entry at max", min: 30000, keys: "20000", valid: false }
        ];
    }

    function test_confirm(data) {
        AppState.min_cents = data.min;
        const flow = keypad();
        type(flow, data.keys);
        const confirm = findChild(page(flow), "confirm");
        compare(page(flow).entry_valid, data.valid);
        verifyColor(confirm.color, data.valid ? "#22c55e" : "#334155", "Aufladen");
        tap(flow, "confirm");
        compare(Probe.amounts, data.valid ? [flow.entry] : []);
        compare(Probe.cancels, 0);
        compare(flow.step, FlowStep.Keypad, "the page stays");
        compare(flow.entry, Number(data.keys), "a confirmation keeps the entry");
    }

    function test_validity_follows_the_entry() {
        AppState.min_cents = 500;
        const flow = keypad();
        const confirm = findChild(page(flow), "confirm");
        type(flow, "50");
        verifyColor(confirm.color, "#334155", "at 50");
        type(flow, "0");
        verifyColor(confirm.color, "#22c55e", "at 500");
        type(flow, "\u232b");
        verifyColor(confirm.color, "#334155", "back at 50");
        type(flow, "0C");
        verifyColor(confirm.color, "#334155", "cleared");
    }

    function test_each_confirmation_reports_again() {
        const flow = keypad();
        type(flow, "1500");
        tap(flow, "confirm");
        tap(flow, "confirm");
        compare(Probe.amounts, [1500, 1500]);
    }

    // The button reacts to the finger whether or not the entry is valid.
    function test_confirm_pressed_shade_data() {
        return [
            { tag: "not valid", keys: "", pressed: "#2b3647" },
            { tag: "valid", keys: "5", pressed: "#1ca44e" }
        ];
    }

    function test_confirm_pressed_shade(data) {
        const flow = keypad();
        type(flow, data.keys);
        const confirm = findChild(page(flow), "confirm");
        mousePress(confirm);
        verifyColor(findChild(confirm, "fill").color, data.pressed, "pressed");
        mouseRelease(confirm);
    }

    function test_back_clears_the_entry() {
        const flow = keypad();
        type(flow, "1500");
        tap(flow, "back");
        compare(flow.step, FlowStep.Tiles);
        compare(flow.entry, 0);
        tap(flow, "customAmount");
        compare(flow.step, FlowStep.Keypad);
        compare(findChild(page(flow), "amount").text, "0,00 \u20ac");
        compare(Probe.amounts, []);
        compare(Probe.cancels, 0);
    }
}
