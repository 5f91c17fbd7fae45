#include "analysismenu.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

QMenu* AnalysisMenu(QMenuBar* bar) {
    const QString title = QStringLiteral("&Analysis");
    for (QAction* action : bar->actions())
        if (action->menu() != nullptr && action->text() == title) return action->menu();
    return bar->addMenu(title);
}
