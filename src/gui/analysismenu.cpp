/*
 * Finds the menu by its exact title, ampersand included, so every caller gets the same menu.
 */
#include "analysismenu.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

QMenu* AnalysisMenu(QMenuBar* bar) {
    const QString title = QStringLiteral("&Analysis");
    for (QAction* action : bar->actions())
        if (QMenu* menu = action->menu(); menu != nullptr && action->text() == title) return menu;
    return bar->addMenu(title);
}
