import QtQuick
import QtQuick.Layouts
import QtTest
import Plenko.Kiosk

// The two button components of the amount screen: look, pressed shade and what counts as a tap.
TestCase {
    id: testCase
    name: "BigButtonAndGhostTile"
    width: 1024
    height: 600
    visible: true
    when: windowShown

    Component {
        id: bigButton
        BigButton {
            x: 100
            y: 100
            width: 300
            height: 100
        }
    }

    Component {
        id: ghostTile
        GhostTile {
            x: 100
            y: 100
            width: 300
            height: 100
        }
    }

    SignalSpy {
        id: clicks
        signalName: "clicked"
    }

    function create(kind) {
        const control = createTemporaryObject(kind === "GhostTile" ? ghostTile : bigButton, testCase);
        verify(control, kind);
        clicks.clear();
        clicks.target = control;
        return control;
    }

    function verifyColor(actual, expected, what) {
        verify(Qt.colorEqual(actual, expected), what + ": " + actual + " is not " + expected);
    }

    function test_pressed_shade_data() {
        return [
            { tag: "blue", base: "#3b82f6", shade: "#316ccd" },
            { tag: "red", base: "#ef4444", shade: "#c73939" },
            { tag: "green", base: "#22c55e", shade: "#1ca44e" },
            { tag: "slate", base: "#334155", shade: "#2b3647" },
            { tag: "white", base: "#ffffff", shade: "#d5d5d5" },
            { tag: "black", base: "#000000", shade: "#000000" }
        ];
    }

    function test_pressed_shade(data) {
        const button = create("BigButton");
        button.color = data.base;
        verifyColor(button.pressedShade(button.color), data.shade, "shade");
        const fill = findChild(button, "fill");
        verifyColor(fill.color, data.base, "released");
        mousePress(button);
        verifyColor(fill.color, data.shade, "pressed");
        mouseRelease(button);
        verifyColor(fill.color, data.base, "released again");
    }

    function test_big_button_look() {
        const button = create("BigButton");
        button.text = "Aufladen";
        const fill = findChild(button, "fill");
        const label = findChild(button, "label");
        verifyColor(button.color, "#3b82f6", "default colour");
        compare(button.font_size, 24);
        compare(fill.radius, 16);
        compare(fill.border.width, 0);
        compare(fill.width, button.width);
        compare(fill.height, button.height);
        compare(label.text, "Aufladen");
        compare(label.font.pixelSize, 24);
        compare(label.font.weight, Font.Normal);
        verifyColor(label.color, "#ffffff", "label");
        compare(label.horizontalAlignment, Text.AlignHCenter);
        compare(label.verticalAlignment, Text.AlignVCenter);
        compare(label.wrapMode, Text.NoWrap);
        compare(label.elide, Text.ElideNone);
        button.font_size = 32;
        compare(label.font.pixelSize, 32);
    }

    function test_ghost_tile_look() {
        const tile = create("GhostTile");
        tile.text = "Anderer Betrag \u2026";
        const fill = findChild(tile, "fill");
        const label = findChild(tile, "label");
        compare(fill.radius, 16);
        compare(fill.border.width, 2);
        verifyColor(fill.border.color, "#334155", "outline");
        compare(fill.color.a, 0, "see-through while not pressed");
        compare(label.text, "Anderer Betrag \u2026");
        compare(label.font.pixelSize, 28);
        compare(label.font.weight, Font.Normal);
        verifyColor(label.color, "#94a3b8", "label");
        compare(label.horizontalAlignment, Text.AlignHCenter);
        compare(label.verticalAlignment, Text.AlignVCenter);
        mousePress(tile);
        verifyColor(fill.color, "#1e293b", "pressed");
        mouseRelease(tile);
        compare(fill.color.a, 0, "see-through again");
    }

    function test_minimum_height_data() {
        return [{ tag: "BigButton", kind: "BigButton" }, { tag: "GhostTile", kind: "GhostTile" }];
    }

    function test_minimum_height(data) {
        const control = create(data.kind);
        compare(control.implicitHeight, 56);
        compare(control.Layout.minimumHeight, 56);
    }

    // Gestures in the control's own coordinates; the control is 300 × 100.
    function test_tap_data() {
        const cases = [
            { gesture: "press and release inside", press: [150, 50], release: [150, 50], clicks: 1 },
            { gesture: "release elsewhere inside", press: [10, 10], release: [290, 90], clicks: 1 },
            { gesture: "release outside", press: [150, 50], release: [150, 250], clicks: 0 },
            { gesture: "back inside before the release", press: [150, 50], via: [450, 50], release: [150, 60],
              clicks: 1 },
            { gesture: "press outside, release inside", press: [-50, 50], release: [150, 50], clicks: 0 }
        ];
        const rows = [];
        for (const kind of ["BigButton", "GhostTile"])
            for (const c of cases)
                rows.push(Object.assign({ tag: kind + ": " + c.gesture, kind: kind }, c));
        return rows;
    }

    function test_tap(data) {
        const control = create(data.kind);
        mousePress(control, data.press[0], data.press[1]);
        compare(clicks.count, 0, "nothing before the release");
        if (data.via)
            mouseMove(control, data.via[0], data.via[1]);
        mouseMove(control, data.release[0], data.release[1]);
        mouseRelease(control, data.release[0], data.release[1]);
        compare(clicks.count, data.clicks);
        verify(!control.pressed, "no pressed look after the release");
    }

    function test_pressed_look_only_while_the_finger_is_on_it_data() {
        return [
            { tag: "BigButton", kind: "BigButton", pressed: "#316ccd", released: "#3b82f6" },
            { tag: "GhostTile", kind: "GhostTile", pressed: "#1e293b", released: "transparent" }
        ];
    }

    function test_pressed_look_only_while_the_finger_is_on_it(data) {
        const control = create(data.kind);
        const fill = findChild(control, "fill");
        mousePress(control, 150, 50);
        verifyColor(fill.color, data.pressed, "finger on it");
        mouseMove(control, 150, 250);
        verifyColor(fill.color, data.released, "finger moved off");
        mouseMove(control, 150, 60);
        verifyColor(fill.color, data.pressed, "finger back on it");
        mouseRelease(control, 150, 60);
        verifyColor(fill.color, data.released, "finger lifted");
    }

    function test_each_tap_clicks_once_data() {
        return [{ tag: "BigButton", kind: "BigButton" }, { tag: "GhostTile", kind: "GhostTile" }];
    }

    function test_each_tap_clicks_once(data) {
        const control = create(data.kind);
        mouseClick(control);
        mouseClick(control, 20, 20);
        mouseClick(control, 280, 80);
        compare(clicks.count, 3);
    }
}
