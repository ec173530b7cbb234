import QtQuick
import QtTest
import Plenko.Kiosk
import "ScreenLayout.js" as Layout

TestCase {
    id: testCase
    name: "ResultScreen"
    width: 1024
    height: 600
    visible: true
    when: windowShown

    Component {
        id: resultScreen
        ResultScreen {}
    }

    TextMetrics {
        id: metrics
    }

    function init() {
        AppState.result_kind = ResultKind.Success;
        AppState.result_text = "";
    }

    function test_outcome_data() {
        return [
            { tag: "success with balance", kind: ResultKind.Success, text: "37.50", title: "Vielen Dank!",
              color: "#22c55e", line: "Neues Guthaben: 37.50 \u20ac" },
            { tag: "success without balance", kind: ResultKind.Success, text: "", title: "Vielen Dank!",
              color: "#22c55e", line: "" },
            { tag: "failed", kind: ResultKind.Failed, text: "12.00", title: "Zahlung fehlgeschlagen",
              color: "#ef4444", line: "Zahlung wurde abgelehnt" },
            { tag: "unconfirmed", kind: ResultKind.Unconfirmed, text: "12.00",
              title: "Zahlung nicht best\u00e4tigt", color: "#eab308", line: "Bitte am Ger\u00e4t pr\u00fcfen" },
            { tag: "error", kind: ResultKind.Error, text: "", title: "Fehler", color: "#ef4444",
              line: "Bitte erneut versuchen" }
        ];
    }

    function test_outcome(data) {
        AppState.result_kind = data.kind;
        AppState.result_text = data.text;
        const screen = createTemporaryObject(resultScreen, testCase);
        const title = findChild(screen, "title");
        const detail = findChild(screen, "detail");
        const hint = findChild(screen, "hint");
        compare(title.text, data.title);
        verify(Qt.colorEqual(title.color, data.color), title.color + " is not " + data.color);
        compare(title.font.pixelSize, 40);
        compare(detail.text, data.line);
        verify(Qt.colorEqual(detail.color, "#94a3b8"), detail.color);
        compare(detail.font.pixelSize, 24);
        compare(hint.text, "Zum Fortfahren tippen");
        verify(Qt.colorEqual(hint.color, "#94a3b8"), hint.color);
        compare(hint.font.pixelSize, 18);
        for (const item of [title, detail, hint])
            compare(item.horizontalAlignment, Text.AlignHCenter);
        compare(Layout.stackProblem(testCase, screen, ["title", "detail", "hint"], 16), "");
    }

    function test_follows_state_while_shown() {
        AppState.result_kind = ResultKind.Failed;
        const screen = createTemporaryObject(resultScreen, testCase);
        const title = findChild(screen, "title");
        const detail = findChild(screen, "detail");
        AppState.result_kind = ResultKind.Success;
        AppState.result_text = "25.00";
        compare(title.text, "Vielen Dank!");
        compare(detail.text, "Neues Guthaben: 25.00 \u20ac");
        AppState.result_kind = ResultKind.Unconfirmed;
        verify(Qt.colorEqual(title.color, "#eab308"));
        compare(detail.text, "Bitte am Ger\u00e4t pr\u00fcfen");
    }

    function test_backend_text_is_shown_as_plain_text() {
        AppState.result_text = "<b>5</b>";
        const screen = createTemporaryObject(resultScreen, testCase);
        const detail = findChild(screen, "detail");
        compare(detail.text, "Neues Guthaben: <b>5</b> \u20ac");
        metrics.font = detail.font;
        metrics.text = detail.text;
        fuzzyCompare(detail.contentWidth, metrics.advanceWidth, 1);
    }
}
