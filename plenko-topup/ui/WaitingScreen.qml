import QtQuick
import QtQuick.Controls.Material
import Plenko.Kiosk

// Shown while the customer pays at the payment terminal. The customer cannot leave it; the flow
// replaces it with the result.
Item {
    width: 1024
    height: 600

    Column {
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        spacing: 16

        Item {
            objectName: "spinnerRow"
            width: parent.width
            height: spinner.height

            // The Material style draws an arc in its accent colour. Linux's default style would
            // draw it in a dark grey that all but vanishes on the window's background, so the
            // style is chosen here, by import, and the accent set to the kiosk's blue.
            BusyIndicator {
                id: spinner
                objectName: "spinner"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 64
                height: 64
                running: true
                Material.theme: Material.Dark
                Material.accent: "#3b82f6"
            }
        }

        Text {
            objectName: "headline"
            width: parent.width
            text: "Bitte am Kartenleser bezahlen"
            textFormat: Text.PlainText
            font.pixelSize: 32
            color: "#f1f5f9"
            horizontalAlignment: Text.AlignHCenter
        }

        Text {
            objectName: "hint"
            width: parent.width
            text: "Karte oder Apple Pay an das Terminal halten \u2026"
            textFormat: Text.PlainText
            font.pixelSize: 20
            color: "#94a3b8"
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
