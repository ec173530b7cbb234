import QtQuick
import QtQuick.Layouts

// An outlined, rounded tile with a grey one-line label: a quieter choice beside the filled
// buttons. It is see-through until a finger is down on it. A tap is a press and a release inside
// the tile; `clicked` follows the release.
Item {
    id: tile

    property string text: ""
    readonly property bool pressed: touch.containsPress

    signal clicked()

    implicitHeight: 56
    Layout.minimumHeight: 56

    Rectangle {
        objectName: "fill"
        anchors.fill: parent
        radius: 16
        border.width: 2
        border.color: "#334155"
        color: tile.pressed ? "#1e293b" : "transparent"
    }

    Text {
        objectName: "label"
        anchors.fill: parent
        text: tile.text
        textFormat: Text.PlainText
        font.pixelSize: 28
        color: "#94a3b8"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    MouseArea {
        id: touch
        objectName: "touch"
        anchors.fill: parent
        onClicked: tile.clicked()
    }
}
