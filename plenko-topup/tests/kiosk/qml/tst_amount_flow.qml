import QtQuick
import QtTest
import Plenko.Kiosk

// The amount screen as a whole: which page it shows, how taps move between the pages, what it
// reports through AppState's callbacks, and its auto-close timer.
TestCase {
    id: testCase
    name: "AmountFlow"
    width: 1024
    height: 600
    visible: true
    when: windowShown

    Component {
        id: amountFlow
        AmountFlow {}
    }

    readonly property var threeTiles: [
        { label: "5,00 \u20ac", cents: 500 },
        { label: "20,00 \u20ac", cents: 2000 },
        { label: "50,00 \u20ac", cents: 5000 }
    ]

    readonly property var pageNames: ["balancePage", "tilesPage", "keypadPage"]

    function init() {
        AppState.customer_name = "Anna";
        AppState.balance_text = "12.50";
        AppState.min_cents = 0;
        AppState.max_cents = 20000;
        AppState.amount_tiles.assign(threeTiles);
        Probe.reset();
    }

    function cleanupTestCase() {
        AppState.amount_tiles.assign([]);
    }

    function newFlow() {
        const flow = createTemporaryObject(amountFlow, testCase);
        verify(flow);
        return flow;
    }

    function page(flow) {
        return findChild(flow, "page").item;
    }

    function autoClose(flow) {
        const timer = findChild(flow, "autoClose");
        verify(timer);
        return timer;
    }

    function tap(flow, name) {
        const control = findChild(page(flow), name);
        verify(control, name + " on " + page(flow).objectName);
        mouseClick(control);
    }

    function tapAll(flow, names) {
        for (const name of names)
            tap(flow, name);
    }

    function test_starts_on_the_balance_page() {
        const flow = newFlow();
        compare(flow.step, FlowStep.BalanceView);
        compare(flow.entry, 0);
        compare(page(flow).objectName, "balancePage");
        verify(autoClose(flow).running);
    }

    // Taps from a new screen: the page then shown, and the timer runs exactly on the balance page.
    function test_page_sequence_data() {
        return [
            { tag: "new screen", taps: [], step: FlowStep.BalanceView },
            { tag: "Aufladen", taps: ["topUp"], step: FlowStep.Tiles },
            { tag: "Anderer Betrag", taps: ["topUp", "customAmount"], step: FlowStep.Keypad },
            { tag: "Zurück", taps: ["topUp", "customAmount", "back"], step: FlowStep.Tiles },
            { tag: "keypad again", taps: ["topUp", "customAmount", "back", "customAmount"],
              step: FlowStep.Keypad },
            { tag: "a tile stays", taps: ["topUp", "tile0"], step: FlowStep.Tiles },
            { tag: "Abbrechen stays", taps: ["topUp", "cancel"], step: FlowStep.Tiles },
            { tag: "a key stays", taps: ["topUp", "customAmount", "key5"], step: FlowStep.Keypad },
            { tag: "confirm stays", taps: ["topUp", "customAmount", "key5", "confirm"],
              step: FlowStep.Keypad }
        ];
    }

    function test_page_sequence(data) {
        const flow = newFlow();
        tapAll(flow, data.taps);
        compare(flow.step, data.step);
        compare(page(flow).objectName, pageNames[data.step]);
        // The old page is released once control is back in the event loop, as a page may switch
        // pages from inside its own tap.
        for (const other of pageNames)
            if (other !== pageNames[data.step])
                tryVerify(() => findChild(flow, other) === null, 5000, other + " is gone");
        compare(autoClose(flow).running, data.step === FlowStep.BalanceView);
        compare(autoClose(flow).interval, 8000);
        verify(autoClose(flow).repeat);
    }

    function test_touching_the_balance_page_goes_nowhere_data() {
        return [
            { tag: "greeting", x: 512, y: 160 },
            { tag: "beside the button", x: 100, y: 300 },
            { tag: "bottom edge", x: 512, y: 590 }
        ];
    }

    function test_touching_the_balance_page_goes_nowhere(data) {
        const flow = newFlow();
        mouseClick(flow, data.x, data.y);
        compare(flow.step, FlowStep.BalanceView);
        compare(Probe.cancels, 0);
        compare(Probe.amounts, []);
    }

    // What each path of taps reports through the callbacks.
    function test_callbacks_data() {
        return [
            { tag: "tile 0", taps: ["topUp", "tile0"], amounts: [500], cancels: 0 },
            { tag: "tile 1 with 2000 cents", taps: ["topUp", "tile1"], amounts: [2000], cancels: 0 },
            { tag: "tile 2", taps: ["topUp", "tile2"], amounts: [5000], cancels: 0 },
            { tag: "a tile twice", taps: ["topUp", "tile1", "tile1"], amounts: [2000, 2000], cancels: 0 },
            { tag: "two tiles", taps: ["topUp", "tile2", "tile0"], amounts: [5000, 500], cancels: 0 },
            { tag: "Abbrechen", taps: ["topUp", "cancel"], amounts: [], cancels: 1 },
            { tag: "Abbrechen twice", taps: ["topUp", "cancel", "cancel"], amounts: [], cancels: 2 },
            { tag: "Aufladen on the balance page", taps: ["topUp"], amounts: [], cancels: 0 },
            { tag: "Anderer Betrag", taps: ["topUp", "customAmount"], amounts: [], cancels: 0 },
            { tag: "keypad confirm",
              taps: ["topUp", "customAmount", "key1", "key5", "key0", "key0", "confirm"], amounts: [1500],
              cancels: 0 },
            { tag: "keypad confirm with nothing typed", taps: ["topUp", "customAmount", "confirm"],
              amounts: [], cancels: 0 },
            { tag: "Zurück", taps: ["topUp", "customAmount", "key7", "back"], amounts: [], cancels: 0 },
            { tag: "tile after the keypad", taps: ["topUp", "customAmount", "key9", "back", "tile1"],
              amounts: [2000], cancels: 0 }
        ];
    }

    function test_callbacks(data) {
        const flow = newFlow();
        tapAll(flow, data.taps);
        compare(Probe.amounts, data.amounts);
        compare(Probe.cancels, data.cancels);
    }

    function test_tile_reports_the_cents_its_entry_holds_at_the_tap() {
        const flow = newFlow();
        tap(flow, "topUp");
        AppState.amount_tiles.assign([
            { label: "7,00 \u20ac", cents: 700 },
            { label: "8,00 \u20ac", cents: 800 },
            { label: "9,00 \u20ac", cents: 900 }
        ]);
        tap(flow, "tile1");
        compare(Probe.amounts, [800]);
    }

    function test_tiles_exist_only_while_their_entries_do() {
        const flow = newFlow();
        tap(flow, "topUp");
        verify(findChild(page(flow), "tile2"));
        AppState.amount_tiles.assign(threeTiles.slice(0, 1));
        tryVerify(() => findChild(page(flow), "tile1") === null && findChild(page(flow), "tile2") === null,
                  1000, "tiles 1 and 2 are gone with their entries");
        verify(findChild(page(flow), "tile0"));
        AppState.amount_tiles.assign(threeTiles);
        verify(findChild(page(flow), "tile2"));
        compare(findChild(page(flow), "tile2").text, "50,00 \u20ac");
    }

    // Each switch builds the new page afresh, while the entry belongs to the screen.
    function test_pages_are_rebuilt_and_the_entry_survives() {
        const flow = newFlow();
        tapAll(flow, ["topUp", "customAmount"]);
        const firstKeypad = page(flow);
        tapAll(flow, ["key4", "key2"]);
        flow.step = FlowStep.Tiles;
        const tiles = page(flow);
        verify(tiles !== firstKeypad);
        tap(flow, "customAmount");
        verify(page(flow) !== firstKeypad, "the keypad page was built afresh");
        compare(flow.entry, 42);
        compare(findChild(page(flow), "amount").text, "0,42 \u20ac");
        tap(flow, "back");
        verify(page(flow) !== tiles, "the tiles page was built afresh");
    }

    function test_each_screen_starts_afresh() {
        const first = newFlow();
        tapAll(first, ["topUp", "customAmount", "key3"]);
        const second = newFlow();
        compare(second.step, FlowStep.BalanceView);
        compare(second.entry, 0);
        verify(autoClose(second).running);
    }

    // The one test that waits for the full 8 seconds: the first expiry on an untouched balance
    // page reports cancel once and leaves the page as it is.
    function test_auto_close_reports_cancel_after_eight_seconds() {
        const flow = newFlow();
        tryCompare(Probe, "cancels", 1, 30000);
        compare(flow.step, FlowStep.BalanceView);
        compare(page(flow).objectName, "balancePage");
        compare(Probe.amounts, []);
    }

    // With a short interval, a reference timer of the same interval shows how many expiries the
    // auto-close timer would have had meanwhile.
    Timer {
        id: reference
        repeat: true
    }

    SignalSpy {
        id: referenceTicks
        target: reference
        signalName: "triggered"
    }

    function runReference(interval, ticks) {
        referenceTicks.clear();
        reference.interval = interval;
        reference.start();
        tryVerify(() => referenceTicks.count >= ticks, 10000, "reference timer ticks");
        reference.stop();
    }

    function test_auto_close_repeats_on_the_balance_page() {
        const flow = newFlow();
        autoClose(flow).interval = 20;
        tryVerify(() => Probe.cancels >= 3, 10000, "cancel at every expiry");
        compare(flow.step, FlowStep.BalanceView);
        compare(Probe.amounts, []);
    }

    function test_auto_close_never_fires_on_the_other_pages_data() {
        return [
            { tag: "tiles page", taps: ["topUp"] },
            { tag: "keypad page", taps: ["topUp", "customAmount"] },
            { tag: "back on the tiles page", taps: ["topUp", "customAmount", "back"] },
            { tag: "keypad with an entry", taps: ["topUp", "customAmount", "key1", "confirm"] }
        ];
    }

    function test_auto_close_never_fires_on_the_other_pages(data) {
        const flow = newFlow();
        autoClose(flow).interval = 20;
        tapAll(flow, data.taps);
        Probe.reset();
        runReference(20, 10);
        compare(Probe.cancels, 0);
        verify(!autoClose(flow).running);
    }
}
