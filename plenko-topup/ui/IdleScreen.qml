import QtQuick
import Plenko.Kiosk

// What the kiosk shows while it waits for a card; the second line reports a card the backend
// did not recognise.
Item {
    id: screen

    width: 1024
    height: 600

    Column {
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        spacing: 16

        Text {
            objectName: "prompt"
            width: parent.width
            text: "Karte auflegen"
            textFormat: Text.PlainText
            font.pixelSize: 40
            color: "#f1f5f9"
            horizontalAlignment: Text.AlignHCenter
        }

        Text {
            objectName: "notice"
            width: parent.width
            text: AppState.notice
            textFormat: Text.PlainText
            font.pixelSize: 24
            color: "#eab308"
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
