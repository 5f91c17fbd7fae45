// The main window's Analysis menu, which the analysis windows share.
#pragma once

class QMenu;
class QMenuBar;

// The menu bar's menu titled "&Analysis"; made as the bar's last menu (after
// the specified ones) when it has none yet.
QMenu* AnalysisMenu(QMenuBar* bar);
