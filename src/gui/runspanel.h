// The kept runs in the output window. Runs → Runs Panel lists them, the
// newest (the current run) first, each with a tick box, its name and the
// label of what differs from the run before; it pins, deletes and exports
// them (a pinned run is marked with a pin), and picks a reference run for the
// difference view. Update Chart then
// draws every plotted series again for each ticked run, in the series' colour
// with a marker (or, drawn as lines, a line style) of the run's own and the
// legend entry "SOM1 C — Run 3"; in the difference view each other ticked run
// is drawn as its difference from the reference at the times both hold, with
// the legend entry "SOM1 C, Run 3 − Run 1".
#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "prompts.h"
#include "windowcontext.h"

class QCheckBox;
class QComboBox;
class QCPGraph;
class QLabel;
class QListWidget;
class QPushButton;
class SimvaneApp;
namespace simvane {
struct KeptRunNote;
}

// Shows a run just kept (by the end of a run or a file loaded): says so when
// it could not be stored in the run folder, where it stays kept in memory,
// and lists it. Returns its number, 0 for none.
int ShowKeptRun(SimvaneApp& app, const simvane::KeptRunNote& kept);
// Keeps the rows of an output file just loaded, described by the description
// beside it when there is a readable one, else by the file's name alone. A
// description of this model makes its run the run behind the results shown.
void KeepLoadedFile(SimvaneApp& app, const std::string& fileName);
// Lists the runs kept for the parameter file now chosen, when that is another
// file than before; files of its run folder that cannot be read are named in
// one warning and skipped.
void ListKeptRuns(SimvaneApp& app);

class RunsPanel : public QDialog {
    Q_OBJECT
public:
    // Export starts from the main window's dialog for output files.
    RunsPanel(const WindowContext& context, std::function<FileDialogSpec()> exportDialog,
              QWidget* parent);

    // The list again from the kept runs, keeping the ticks of runs still kept.
    void refill();
    // The numbers of the ticked runs, in list order (newest first).
    std::vector<int> ticked() const;
    // The reference run of the difference view, or 0 when it is off.
    int reference() const;

    QListWidget* list = nullptr;
    QCheckBox* differenceCheckBox = nullptr;
    QComboBox* referenceCombo = nullptr;
    QPushButton* pinButton = nullptr;
    QPushButton* deleteButton = nullptr;
    QPushButton* exportButton = nullptr;
    // How many times the difference view left out.
    QLabel* unmatchedLabel = nullptr;

private:
    int selected() const;
    // The Pin button says Unpin while the selected run is pinned.
    void showPinState();
    void onPinClicked();
    void onDeleteClicked();
    void onExportClicked();
    void onRenameEdited(int number, const QString& text);

    WindowContext context_;
    std::function<FileDialogSpec()> exportDialog_;
};
