import QtQuick
import QtTest
import Plenko.Kiosk
import "ScreenLayout.js" as Layout

TestCase {
    id: testCase
    name: "WaitingScreen"
    width: 1024
    height: 600
    visible: true
    when: windowShown

    Component {
        id: waitingScreen
        WaitingScreen {}
    }

    function test_texts_data() {
        return [
            { tag: "headline", name: "headline", text: "Bitte am Kartenleser bezahlen", size: 32, color: "#f1f5f9" },
            { tag: "hint", name: "hint", text: "Karte oder Apple Pay an das Terminal halten \u2026", size: 20,
              color: "#94a3b8" }
        ];
    }

    function test_texts(data) {
        const screen = createTemporaryObject(waitingScreen, testCase);
        const item = findChild(screen, data.name);
        verify(item, data.name);
        compare(item.text, data.text);
        compare(item.font.pixelSize, data.size);
        verify(Qt.colorEqual(item.color, data.color), item.color + " is not " + data.color);
        compare(item.horizontalAlignment, Text.AlignHCenter);
    }

    function test_layout() {
        const screen = createTemporaryObject(waitingScreen, testCase);
        compare(Layout.stackProblem(testCase, screen, ["spinnerRow", "headline", "hint"], 16), "");
    }

    function test_spinner_is_a_running_indeterminate_64_px_indicator_centred_in_its_row() {
        const screen = createTemporaryObject(waitingScreen, testCase);
        const spinner = findChild(screen, "spinner");
        verify(spinner);
        verify(spinner.running);
        compare(spinner.width, 64);
        compare(spinner.height, 64);
        const box = Layout.boxIn(screen, spinner);
        compare(box.x, (1024 - 64) / 2);
        compare(findChild(screen, "spinnerRow").height, 64);
    }
}
