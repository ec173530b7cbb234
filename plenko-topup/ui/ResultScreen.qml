import QtQuick
import Plenko.Kiosk

// How the payment ended. It has no touch handling of its own: the window wraps it in a touch area
// that reports cancel.
Item {
    id: screen

    // Title, its colour and the second line for each ResultKind, in the enumeration's order.
    readonly property var outcomes: [
        { title: "Vielen Dank!", color: "#22c55e", line: "" },
        { title: "Zahlung fehlgeschlagen", color: "#ef4444", line: "Zahlung wurde abgelehnt" },
        { title: "Zahlung nicht best\u00e4tigt", color: "#eab308", line: "Bitte am Ger\u00e4t pr\u00fcfen" },
        { title: "Fehler", color: "#ef4444", line: "Bitte erneut versuchen" }
    ]
    readonly property var outcome: outcomes[AppState.result_kind] ?? outcomes[ResultKind.Error]

    width: 1024
    height: 600

    Column {
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        spacing: 16

        Text {
            objectName: "title"
            width: parent.width
            text: screen.outcome.title
            textFormat: Text.PlainText
            font.pixelSize: 40
            color: screen.outcome.color
            horizontalAlignment: Text.AlignHCenter
        }

        Text {
            objectName: "detail"
            width: parent.width
            text: {
                if (AppState.result_kind !== ResultKind.Success)
                    return screen.outcome.line;
                return AppState.result_text === "" ? "" : "Neues Guthaben: " + AppState.result_text + " \u20ac";
            }
            textFormat: Text.PlainText
            font.pixelSize: 24
            color: "#94a3b8"
            horizontalAlignment: Text.AlignHCenter
        }

        Text {
            objectName: "hint"
            width: parent.width
            text: "Zum Fortfahren tippen"
            textFormat: Text.PlainText
            font.pixelSize: 18
            color: "#94a3b8"
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
