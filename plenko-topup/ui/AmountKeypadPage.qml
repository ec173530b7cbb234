import QtQuick
import QtQuick.Layouts
import Plenko.Kiosk

// Third page of the amount screen: a keypad for a custom amount in cents. The entry belongs to the
// screen, which hands it in as `entry` and takes every change back through `entryEdited`, so the
// entry outlives this page.
Item {
    id: page

    property int entry: 0
    readonly property bool entry_valid: entry > 0 && entry >= AppState.min_cents

    readonly property var keyRows: [["1", "2", "3"], ["4", "5", "6"], ["7", "8", "9"], ["C", "0", "\u232b"]]

    signal entryEdited(int entry)
    // The customer tapped "Zurück".
    signal back()

    // The entry after a tap on `key`. A digit is appended only while the result stays within
    // max_cents, which is read at the tap; that bound alone limits the number of digits.
    function entryAfter(key: string): int {
        if (key === "C")
            return 0;
        if (key === "\u232b")
            return (entry - entry % 10) / 10;
        const typed = entry * 10 + Number(key);
        return typed <= AppState.max_cents ? typed : entry;
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 24
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        anchors.bottomMargin: 72
        spacing: 12

        Rectangle {
            objectName: "display"
            Layout.fillWidth: true
            Layout.preferredHeight: displayRow.height
            radius: 16
            border.width: 0
            color: "#1e293b"

            Row {
                id: displayRow
                objectName: "displayRow"
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 16

                Text {
                    objectName: "amount"
                    height: 96
                    text: Fmt.euros(page.entry)
                    textFormat: Text.PlainText
                    font.pixelSize: 40
                    color: "#f1f5f9"
                    verticalAlignment: Text.AlignVCenter
                }

                Text {
                    objectName: "range"
                    height: 96
                    text: "(" + Fmt.euros(AppState.min_cents) + " \u2013 " + Fmt.euros(AppState.max_cents)
                          + ")"
                    textFormat: Text.PlainText
                    font.pixelSize: 20
                    color: "#94a3b8"
                    verticalAlignment: Text.AlignVCenter
                }
            }
        }

        // Empty space on both sides keeps the keypad block in the middle.
        RowLayout {
            objectName: "keypadArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            Item {
                Layout.fillWidth: true
            }

            ColumnLayout {
                objectName: "keypad"
                Layout.fillWidth: false
                Layout.fillHeight: true
                spacing: 12

                Repeater {
                    model: page.keyRows

                    RowLayout {
                        id: keyRow

                        required property var modelData

                        Layout.fillHeight: true
                        spacing: 12

                        Repeater {
                            model: keyRow.modelData

                            BigButton {
                                required property string modelData

                                objectName: modelData === "\u232b" ? "keyBackspace" : "key" + modelData
                                Layout.preferredWidth: 180
                                Layout.fillHeight: true
                                text: modelData
                                color: "#334155"
                                font_size: 28
                                onClicked: page.entryEdited(page.entryAfter(modelData))
                            }
                        }
                    }
                }
            }

            Item {
                Layout.fillWidth: true
            }
        }

        RowLayout {
            objectName: "actions"
            Layout.fillWidth: true
            Layout.fillHeight: false
            Layout.preferredHeight: 84
            spacing: 12

            BigButton {
                objectName: "back"
                Layout.fillWidth: true
                Layout.fillHeight: true
                text: "Zur\u00fcck"
                color: "#ef4444"
                onClicked: page.back()
            }

            // It shows the pressed shade even while the entry is not valid, but reports only a
            // valid entry.
            BigButton {
                objectName: "confirm"
                Layout.fillWidth: true
                Layout.fillHeight: true
                text: "Aufladen"
                color: page.entry_valid ? "#22c55e" : "#334155"
                onClicked: {
                    if (page.entry_valid)
                        AppState.amount_chosen(page.entry);
                }
            }
        }
    }
}
