// The main window's Analysis menu, which the analysis windows share.
#pragma once

class QMenu;
class QMenuBar;

// The bar's menu titled "&Analysis", made as the bar's last menu the first
// time it is asked for.
QMenu* AnalysisMenu(QMenuBar* bar);
