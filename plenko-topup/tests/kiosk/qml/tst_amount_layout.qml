import QtQuick
import QtTest
import Plenko.Kiosk

// Where the amount screen's pages put their parts in the 1024 × 600 window, and how they look.
TestCase {
    id: testCase
    name: "AmountLayout"
    width: 1024
    height: 600
    visible: true
    when: windowShown

    Component {
        id: amountFlow
        AmountFlow {}
    }

    readonly property var fiveTiles: [
        { label: "5,00 \u20ac", cents: 500 },
        { label: "10,00 \u20ac", cents: 1000 },
        { label: "20,00 \u20ac", cents: 2000 },
        { label: "50,00 \u20ac", cents: 5000 },
        { label: "100,00 \u20ac", cents: 10000 }
    ]

    function init() {
        AppState.customer_name = "";
        AppState.balance_text = "12.50";
        AppState.min_cents = 0;
        AppState.max_cents = 20000;
        AppState.amount_tiles.assign([]);
    }

    function cleanupTestCase() {
        AppState.amount_tiles.assign([]);
    }

    function verifyColor(actual, expected, what) {
        verify(Qt.colorEqual(actual, expected), what + ": " + actual + " is not " + expected);
    }

    // A new amount screen showing the page of `step`.
    function flowOn(step) {
        const flow = createTemporaryObject(amountFlow, testCase);
        verify(flow);
        flow.step = step;
        const page = findChild(flow, "page").item;
        verify(page);
        settle(page);
        return { flow: flow, page: page };
    }

    // Positioners and layouts place their children when the scene is next polished; waits for that.
    function settle(page) {
        for (const name of ["group", "displayRow"]) {
            const positioner = findChild(page, name);
            if (positioner)
                waitForItemPolished(positioner);
        }
    }

    function box(flow, item) {
        const origin = item.mapToItem(flow, 0, 0);
        return { x: origin.x, y: origin.y, width: item.width, height: item.height };
    }

    // Each expected entry names a child of the page and gives its box; a null box means the child
    // must not exist.
    function compareBoxes(flow, page, expected) {
        for (const part of expected) {
            const item = findChild(page, part.name);
            if (part.box === null) {
                compare(item, null, part.name + " exists");
                continue;
            }
            verify(item, part.name + " is missing");
            const actual = box(flow, item);
            compare([actual.x, actual.y, actual.width, actual.height], part.box,
                    part.name + " x, y, width, height");
        }
    }

    function tileCounts() {
        return [0, 1, 2, 3, 5];
    }

    function test_screen_size() {
        const shown = flowOn(FlowStep.BalanceView);
        compare(shown.flow.width, 1024);
        compare(shown.flow.height, 600);
        compare(box(shown.flow, shown.page).width, 1024);
        compare(box(shown.flow, shown.page).height, 600);
    }

    // The balance page's parts are stacked 24 px apart as one group in the middle of the 528 px
    // above the bottom inset; the texts span the screen and the button is 360 × 72, centred.
    function test_balance_page_layout_data() {
        return [
            { tag: "with name", name: "Anna" },
            { tag: "without name", name: "" }
        ];
    }

    function test_balance_page_layout(data) {
        AppState.customer_name = data.name;
        const shown = flowOn(FlowStep.BalanceView);
        const boxes = ["greeting", "balance", "buttonRow", "hint"].map(name => {
            const item = findChild(shown.page, name);
            verify(item, name);
            return box(shown.flow, item);
        });
        for (let i = 0; i < boxes.length; ++i) {
            compare(boxes[i].x, 0);
            compare(boxes[i].width, 1024);
            verify(boxes[i].height > 0);
            if (i > 0)
                fuzzyCompare(boxes[i].y - (boxes[i - 1].y + boxes[i - 1].height), 24, 0.5);
        }
        const last = boxes[boxes.length - 1];
        fuzzyCompare(boxes[0].y, 528 - (last.y + last.height), 1);
        compareBoxes(shown.flow, shown.page, [{ name: "topUp", box: [332, boxes[2].y, 360, 72] }]);
    }

    // The tiles page: header, two tile rows of 174 px and "Abbrechen" inside the 24 px insets and
    // above the 72 px at the bottom.
    function test_tiles_page_layout_data() {
        const full = [24, 84, 976, 174];
        const rows = [
            { count: 0, tiles: [null, null, null], custom: [24, 270, 976, 174] },
            { count: 1, tiles: [full, null, null], custom: [24, 270, 976, 174] },
            { count: 2, tiles: [[24, 84, 482, 174], [518, 84, 482, 174], null], custom: [24, 270, 976, 174] },
            { count: 3, tiles: [[24, 84, 482, 174], [518, 84, 482, 174], [24, 270, 482, 174]],
              custom: [518, 270, 482, 174] },
            { count: 5, tiles: [[24, 84, 482, 174], [518, 84, 482, 174], [24, 270, 482, 174]],
              custom: [518, 270, 482, 174] }
        ];
        return rows.map(row => Object.assign({ tag: row.count + " tiles" }, row));
    }

    function test_tiles_page_layout(data) {
        AppState.amount_tiles.assign(fiveTiles.slice(0, data.count));
        const shown = flowOn(FlowStep.Tiles);
        compareBoxes(shown.flow, shown.page, [
            { name: "header", box: [24, 24, 976, 48] },
            { name: "tileRow1", box: [24, 84, 976, 174] },
            { name: "tileRow2", box: [24, 270, 976, 174] },
            { name: "tile0", box: data.tiles[0] },
            { name: "tile1", box: data.tiles[1] },
            { name: "tile2", box: data.tiles[2] },
            { name: "tile3", box: null },
            { name: "tile4", box: null },
            { name: "customAmount", box: data.custom },
            { name: "cancel", box: [24, 456, 976, 72] }
        ]);
        const greeting = box(shown.flow, findChild(shown.page, "greeting"));
        const balance = box(shown.flow, findChild(shown.page, "balance"));
        compare(greeting.x, 24);
        compare(greeting.y, 24);
        compare(greeting.height, 48);
        compare(balance.x + balance.width, 1000);
        compare(balance.y, 24);
        compare(balance.height, 48);
        verify(balance.x - (greeting.x + greeting.width) >= 12, "12 px between the header texts");
    }

    // The keypad page: the 96 px display, the 564 px keypad block centred in the free height
    // (four rows of 66 px) and the two 482 × 84 action buttons.
    function test_keypad_page_layout_data() {
        const rows = [];
        const labels = [["1", "2", "3"], ["4", "5", "6"], ["7", "8", "9"], ["C", "0", "Backspace"]];
        for (let row = 0; row < 4; ++row)
            for (let column = 0; column < 3; ++column)
                rows.push({ tag: "key " + labels[row][column], name: "key" + labels[row][column],
                            box: [230 + 192 * column, 132 + 78 * row, 180, 66] });
        return rows.concat([
            { tag: "display", name: "display", box: [24, 24, 976, 96] },
            { tag: "keypad block", name: "keypad", box: [230, 132, 564, 300] },
            { tag: "Zurück", name: "back", box: [24, 444, 482, 84] },
            { tag: "Aufladen", name: "confirm", box: [518, 444, 482, 84] }
        ]);
    }

    function test_keypad_page_layout(data) {
        const shown = flowOn(FlowStep.Keypad);
        compareBoxes(shown.flow, shown.page, [{ name: data.name, box: data.box }]);
    }

    // The display's two texts: each 96 px high in the box, 16 px apart, centred together.
    function test_keypad_display_layout_data() {
        return [
            { tag: "entry 0, default range", entry: 0, min: 0, max: 20000 },
            { tag: "entry 12345, wide range", entry: 12345, min: 500, max: 99999 }
        ];
    }

    function test_keypad_display_layout(data) {
        AppState.min_cents = data.min;
        AppState.max_cents = data.max;
        const shown = flowOn(FlowStep.Keypad);
        shown.flow.entry = data.entry;
        settle(shown.page);
        const amount = box(shown.flow, findChild(shown.page, "amount"));
        const range = box(shown.flow, findChild(shown.page, "range"));
        compare(amount.y, 24);
        compare(amount.height, 96);
        compare(range.y, 24);
        compare(range.height, 96);
        fuzzyCompare(range.x - (amount.x + amount.width), 16, 0.5);
        fuzzyCompare(amount.x - 24, 1000 - (range.x + range.width), 1);
    }

    // Every text of the three pages: content, size, colour and alignment.
    function test_texts_data() {
        const texts = [];
        const add = (step, name, text, size, color, alignment) => texts.push(
            { step: step, name: name, text: text, size: size, color: color, alignment: alignment });
        const anna = "Anna";
        add(FlowStep.BalanceView, "greeting", "Hallo, Anna", 28, "#94a3b8", Text.AlignHCenter);
        add(FlowStep.BalanceView, "balance", "12.50 \u20ac", 72, "#f1f5f9", Text.AlignHCenter);
        add(FlowStep.BalanceView, "hint", "Schlie\u00dft automatisch", 18, "#94a3b8", Text.AlignHCenter);
        add(FlowStep.Tiles, "greeting", "Hallo, Anna", 28, "#f1f5f9", Text.AlignLeft);
        add(FlowStep.Tiles, "balance", "Guthaben: 12.50 \u20ac", 26, "#f1f5f9", Text.AlignRight);
        add(FlowStep.Keypad, "amount", "0,00 \u20ac", 40, "#f1f5f9", undefined);
        add(FlowStep.Keypad, "range", "(0,00 \u20ac \u2013 200,00 \u20ac)", 20, "#94a3b8", undefined);
        const pages = ["balance page", "tiles page", "keypad page"];
        return texts.map(t => Object.assign({ tag: pages[t.step] + " " + t.name, customer: anna }, t));
    }

    function test_texts(data) {
        AppState.customer_name = data.customer;
        const shown = flowOn(data.step);
        const item = findChild(shown.page, data.name);
        verify(item, data.name);
        compare(item.text, data.text);
        compare(item.font.pixelSize, data.size);
        compare(item.font.weight, Font.Normal);
        compare(item.textFormat, Text.PlainText);
        compare(item.wrapMode, Text.NoWrap);
        compare(item.elide, Text.ElideNone);
        verifyColor(item.color, data.color, data.name);
        if (data.alignment !== undefined)
            compare(item.horizontalAlignment, data.alignment);
        if (data.step === FlowStep.Tiles)
            compare(item.verticalAlignment, Text.AlignVCenter);
    }

    // Every button of the three pages: label, label size and colour.
    function test_buttons_data() {
        const buttons = [
            { step: FlowStep.BalanceView, name: "topUp", text: "Aufladen", size: 28, color: "#3b82f6" },
            { step: FlowStep.Tiles, name: "tile0", text: "5,00 \u20ac", size: 32, color: "#3b82f6" },
            { step: FlowStep.Tiles, name: "tile1", text: "10,00 \u20ac", size: 32, color: "#3b82f6" },
            { step: FlowStep.Tiles, name: "tile2", text: "20,00 \u20ac", size: 32, color: "#3b82f6" },
            { step: FlowStep.Tiles, name: "cancel", text: "Abbrechen", size: 24, color: "#ef4444" },
            { step: FlowStep.Keypad, name: "back", text: "Zur\u00fcck", size: 24, color: "#ef4444" },
            { step: FlowStep.Keypad, name: "confirm", text: "Aufladen", size: 24, color: "#334155" }
        ];
        const keys = ["1", "2", "3", "4", "5", "6", "7", "8", "9", "C", "0"];
        for (const key of keys)
            buttons.push({ step: FlowStep.Keypad, name: "key" + key, text: key, size: 28, color: "#334155" });
        buttons.push({ step: FlowStep.Keypad, name: "keyBackspace", text: "\u232b", size: 28,
                       color: "#334155" });
        return buttons.map(b => Object.assign({ tag: b.name }, b));
    }

    function test_buttons(data) {
        AppState.amount_tiles.assign(fiveTiles);
        const shown = flowOn(data.step);
        const button = findChild(shown.page, data.name);
        verify(button, data.name);
        compare(button.text, data.text);
        compare(button.font_size, data.size);
        verifyColor(button.color, data.color, data.name);
        compare(findChild(button, "label").text, data.text);
    }

    function test_custom_amount_tile() {
        const shown = flowOn(FlowStep.Tiles);
        const tile = findChild(shown.page, "customAmount");
        compare(tile.text, "Anderer Betrag \u2026");
        compare(findChild(tile, "fill").border.width, 2);
    }

    function test_greetings_data() {
        return [
            { tag: "Anna, balance page", name: "Anna", step: FlowStep.BalanceView, greeting: "Hallo, Anna" },
            { tag: "Anna, tiles page", name: "Anna", step: FlowStep.Tiles, greeting: "Hallo, Anna" },
            { tag: "no name, balance page", name: "", step: FlowStep.BalanceView, greeting: "Dein Guthaben" },
            { tag: "no name, tiles page", name: "", step: FlowStep.Tiles, greeting: "Guthaben aufladen" },
            { tag: "markup stays text", name: "<b>Jo</b>", step: FlowStep.Tiles,
              greeting: "Hallo, <b>Jo</b>" }
        ];
    }

    function test_greetings(data) {
        AppState.customer_name = data.name;
        const shown = flowOn(data.step);
        compare(findChild(shown.page, "greeting").text, data.greeting);
    }

    function test_texts_follow_the_state_while_shown() {
        const shown = flowOn(FlowStep.Tiles);
        AppState.customer_name = "Anna";
        AppState.balance_text = "7.00";
        compare(findChild(shown.page, "greeting").text, "Hallo, Anna");
        compare(findChild(shown.page, "balance").text, "Guthaben: 7.00 \u20ac");
    }

    function test_range_line_data() {
        return [
            { tag: "500 to 20000", min: 500, max: 20000, text: "(5,00 \u20ac \u2013 200,00 \u20ac)" },
            { tag: "defaults", min: 0, max: 20000, text: "(0,00 \u20ac \u2013 200,00 \u20ac)" },
            { tag: "7 to 123456", min: 7, max: 123456, text: "(0,07 \u20ac \u2013 1234,56 \u20ac)" }
        ];
    }

    function test_range_line(data) {
        AppState.min_cents = data.min;
        AppState.max_cents = data.max;
        const shown = flowOn(FlowStep.Keypad);
        compare(findChild(shown.page, "range").text, data.text);
    }
}
