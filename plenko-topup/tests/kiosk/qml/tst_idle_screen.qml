import QtQuick
import QtTest
import Plenko.Kiosk
import "ScreenLayout.js" as Layout

TestCase {
    id: testCase
    name: "IdleScreen"
    width: 1024
    height: 600
    visible: true
    when: windowShown

    Component {
        id: idleScreen
        IdleScreen {}
    }

    function init() {
        AppState.notice = "";
    }

    function test_texts_data() {
        return [
            { tag: "prompt", name: "prompt", text: "Karte auflegen", size: 40, color: "#f1f5f9" },
            { tag: "notice empty", name: "notice", notice: "", text: "", size: 24, color: "#eab308" },
            { tag: "notice unknown card", name: "notice", notice: "Karte unbekannt", text: "Karte unbekannt",
              size: 24, color: "#eab308" }
        ];
    }

    function test_texts(data) {
        AppState.notice = data.notice ?? "";
        const screen = createTemporaryObject(idleScreen, testCase);
        const item = findChild(screen, data.name);
        verify(item, data.name);
        compare(item.text, data.text);
        compare(item.font.pixelSize, data.size);
        verify(Qt.colorEqual(item.color, data.color), item.color + " is not " + data.color);
        compare(item.horizontalAlignment, Text.AlignHCenter);
        compare(item.font.weight, Font.Normal);
    }

    function test_layout_data() {
        return [
            { tag: "blank notice", notice: "" },
            { tag: "unknown card", notice: "Karte unbekannt" }
        ];
    }

    function test_layout(data) {
        AppState.notice = data.notice;
        const screen = createTemporaryObject(idleScreen, testCase);
        compare(screen.width, 1024);
        compare(screen.height, 600);
        compare(Layout.stackProblem(testCase, screen, ["prompt", "notice"], 16), "");
    }

    function test_notice_follows_state_without_recreating() {
        const screen = createTemporaryObject(idleScreen, testCase);
        const notice = findChild(screen, "notice");
        AppState.notice = "Karte unbekannt";
        compare(notice.text, "Karte unbekannt");
        AppState.notice = "";
        compare(notice.text, "");
        verify(findChild(screen, "notice") === notice);
    }

    function test_notice_is_shown_as_plain_text() {
        AppState.notice = "<b>x</b>";
        const screen = createTemporaryObject(idleScreen, testCase);
        const notice = findChild(screen, "notice");
        metrics.font = notice.font;
        metrics.text = "<b>x</b>";
        fuzzyCompare(notice.contentWidth, metrics.advanceWidth, 1);
    }

    TextMetrics {
        id: metrics
    }
}
