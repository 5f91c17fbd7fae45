#include "placement.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>
#include <algorithm>

QRect KeptOnScreen(QRect frame, const QRect& available) {
    frame.moveLeft(std::clamp(frame.left(), available.left(),
                              std::max(available.left(), available.right() - frame.width() + 1)));
    frame.moveTop(std::clamp(frame.top(), available.top(),
                             std::max(available.top(), available.bottom() - frame.height() + 1)));
    return frame;
}

QRect PlacedBeside(QSize size, const QRect& owner, const QRect& keep, const QRect& available) {
    const QRect right(owner.topRight() + QPoint(1, 0), size);
    if (available.contains(right)) return right;
    const QRect left(owner.topLeft() - QPoint(size.width(), 0), size);
    if (available.contains(left)) return left;
    // Below the owner's buttons, as tall as the screen leaves room for there.
    QRect below(QPoint(owner.center().x() - size.width() / 2, keep.bottom() + 1), size);
    if (below.bottom() > available.bottom())
        below.setBottom(std::max(available.bottom(), below.top() + size.height() / 4));
    return KeptOnScreen(below, available);
}

void CenterOn(QWidget* window, const QWidget* owner) {
    QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    // A window not shown yet takes the size its layout gives it first, so it
    // is centred at the size it will have.
    if (!window->isVisible())
        if (QLayout* layout = window->layout()) layout->activate();
    const QRect available = screen->availableGeometry();
    // A window larger than the screen is made smaller where it can be.
    const QSize decoration = window->frameGeometry().size() - window->size();
    const QSize fits = window->frameGeometry().size().boundedTo(available.size());
    if (fits != window->frameGeometry().size()) window->resize(fits - decoration);
    const QRect area = owner && owner->isVisible() ? owner->frameGeometry() : available;
    const QSize size = window->frameGeometry().size();
    const QRect centred(area.center() - QPoint(size.width() / 2, size.height() / 2), size);
    // Kept on the screen, even beside a main window near its edge.
    window->move(KeptOnScreen(centred, available).topLeft());
}
