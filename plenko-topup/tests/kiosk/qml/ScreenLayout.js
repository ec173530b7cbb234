// Layout checks shared by the screen tests.
.pragma library

// The rectangle of `item` in the coordinates of `screen`.
function boxIn(screen, item) {
    const origin = item.mapToItem(screen, 0, 0);
    return { x: origin.x, y: origin.y, width: item.width, height: item.height };
}

// Checks that the named children of `screen` are stacked top to bottom with `spacing` between
// them, as one group centred vertically in the screen, and that each spans the screen's width.
// Returns a description of the first problem, or an empty text.
function stackProblem(testCase, screen, names, spacing) {
    const boxes = names.map(name => {
        const item = testCase.findChild(screen, name);
        return item ? boxIn(screen, item) : null;
    });
    for (let i = 0; i < names.length; ++i) {
        const box = boxes[i];
        if (box === null)
            return names[i] + " is missing";
        if (box.x !== 0 || box.width !== screen.width)
            return names[i] + " spans x " + box.x + " width " + box.width + ", not the whole screen";
        if (box.height <= 0)
            return names[i] + " has no height";
        if (i > 0) {
            const gap = box.y - (boxes[i - 1].y + boxes[i - 1].height);
            if (Math.abs(gap - spacing) > 0.5)
                return "gap above " + names[i] + " is " + gap + ", not " + spacing;
        }
    }
    const top = boxes[0].y;
    const last = boxes[boxes.length - 1];
    const below = screen.height - (last.y + last.height);
    if (Math.abs(top - below) > 1)
        return "group is not centred vertically: " + top + " above, " + below + " below";
    return "";
}
