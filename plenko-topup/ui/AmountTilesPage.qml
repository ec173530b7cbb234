import QtQuick
import QtQuick.Layouts
import Plenko.Kiosk

// Second page of the amount screen: up to three configured amounts as large tiles, the way to a
// custom amount, and "Abbrechen". A tile reports its amount at once; the page itself never
// changes the screen.
Item {
    id: page

    // Tiles beyond this many are not shown: the two rows hold three tiles and the custom tile.
    readonly property int shownTiles: Math.min(AppState.amount_tiles.count, 3)

    // The customer tapped "Anderer Betrag …".
    signal customAmountRequested()

    // Tile `position` shows entry `position` of the amount tiles and exists only while that entry
    // does. The entry is read again at the tap, so the amount reported is the one the list holds
    // then.
    component AmountTile: BigButton {
        required property int position

        objectName: "tile" + position
        Layout.fillWidth: true
        Layout.fillHeight: true
        text: AppState.amount_tiles.get(position).label
        font_size: 32
        onClicked: AppState.amount_chosen(AppState.amount_tiles.get(position).cents)
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 24
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        anchors.bottomMargin: 72
        spacing: 12

        RowLayout {
            objectName: "header"
            Layout.fillWidth: true
            Layout.fillHeight: false
            Layout.preferredHeight: 48
            spacing: 12

            Text {
                objectName: "greeting"
                Layout.fillWidth: true
                Layout.fillHeight: true
                text: AppState.customer_name === "" ? "Guthaben aufladen" : "Hallo, " + AppState.customer_name
                textFormat: Text.PlainText
                font.pixelSize: 28
                color: "#f1f5f9"
                horizontalAlignment: Text.AlignLeft
                verticalAlignment: Text.AlignVCenter
            }

            Text {
                objectName: "balance"
                Layout.fillHeight: true
                text: "Guthaben: " + AppState.balance_text + " \u20ac"
                textFormat: Text.PlainText
                font.pixelSize: 26
                color: "#f1f5f9"
                horizontalAlignment: Text.AlignRight
                verticalAlignment: Text.AlignVCenter
            }
        }

        // The two tile rows share the free height equally, whatever they hold.
        RowLayout {
            objectName: "tileRow1"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: 56
            spacing: 12

            Repeater {
                model: Math.min(page.shownTiles, 2)
                delegate: AmountTile {
                    required property int index
                    position: index
                }
            }
        }

        RowLayout {
            objectName: "tileRow2"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: 56
            spacing: 12

            Repeater {
                model: page.shownTiles === 3 ? 1 : 0
                delegate: AmountTile {
                    position: 2
                }
            }

            GhostTile {
                objectName: "customAmount"
                Layout.fillWidth: true
                Layout.fillHeight: true
                text: "Anderer Betrag \u2026"
                onClicked: page.customAmountRequested()
            }
        }

        BigButton {
            objectName: "cancel"
            Layout.fillWidth: true
            Layout.preferredHeight: 72
            text: "Abbrechen"
            color: "#ef4444"
            onClicked: AppState.cancel()
        }
    }
}
