// Where windows go on the screen: centred on their owner and kept on the
// screen, or placed beside their owner.
#pragma once

#include <QRect>
#include <QSize>

class QWidget;

// The one routine that keeps windows on the screen: places `window` in the
// middle of `owner` (or of the screen when there is none), moved as little as
// needed to lie within the screen.
void CenterOn(QWidget* window, const QWidget* owner);

// `frame` moved as little as needed to lie within `available`; one larger than
// the screen keeps its top-left corner on it.
QRect KeptOnScreen(QRect frame, const QRect& available);

// Where a window of `size` goes beside `owner` so that `keep` (the owner's
// buttons) stays in view: right of the owner, else left of it, else below
// `keep` (as tall as the screen leaves room for), always within `available`.
QRect PlacedBeside(QSize size, const QRect& owner, const QRect& keep, const QRect& available);
