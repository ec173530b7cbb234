import QtQuick
import Plenko.Kiosk

// First page of the amount screen: whom the kiosk greets, the card's balance and the way on to the
// amount tiles. The screen around it closes itself after a while; the hint says so.
Item {
    id: page

    // The customer tapped "Aufladen".
    signal proceed()

    // The group is centred in the area above the bottom inset.
    Item {
        anchors.fill: parent
        anchors.bottomMargin: 72

        Column {
            objectName: "group"
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width
            spacing: 24

            Text {
                objectName: "greeting"
                width: parent.width
                text: AppState.customer_name === "" ? "Dein Guthaben" : "Hallo, " + AppState.customer_name
                textFormat: Text.PlainText
                font.pixelSize: 28
                color: "#94a3b8"
                horizontalAlignment: Text.AlignHCenter
            }

            Text {
                objectName: "balance"
                width: parent.width
                text: AppState.balance_text + " \u20ac"
                textFormat: Text.PlainText
                font.pixelSize: 72
                color: "#f1f5f9"
                horizontalAlignment: Text.AlignHCenter
            }

            Item {
                objectName: "buttonRow"
                width: parent.width
                height: topUp.height

                BigButton {
                    id: topUp
                    objectName: "topUp"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 360
                    height: 72
                    text: "Aufladen"
                    font_size: 28
                    onClicked: page.proceed()
                }
            }

            Text {
                objectName: "hint"
                width: parent.width
                text: "Schlie\u00dft automatisch"
                textFormat: Text.PlainText
                font.pixelSize: 18
                color: "#94a3b8"
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }
}
