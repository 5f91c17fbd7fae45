// Chart → Figure…: a figure for a paper made from the chart shown. The editor
// holds a figure description (see figure.h of the analysis layer): its size
// and resolution, with presets for a journal's columns, its font, a grid of
// panels with their series, observations and bands and how each is drawn,
// the axis titles, log axes and legends. It previews the figure, saves and
// loads its JSON, and exports it as PDF, SVG or PNG as `simvane-cli plot`
// does. The chart itself is left as it is.
#pragma once

#include <QDialog>
#include <QString>
#include <optional>
#include <vector>

#include "figure.h"
#include "windowcontext.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class TFmDisplayOutput;

// The figure of what the output window's chart shows: its series by symbol,
// from the file the results were loaded from or the kept run behind them,
// and again for each run ticked in the Runs panel; the observations loaded
// over them.
simvane::Figure FigureOfChart(const TFmDisplayOutput& display, const WindowContext& context);

class FigureEditor : public QDialog {
    Q_OBJECT
public:
    FigureEditor(const WindowContext& context, QWidget* parent);

    // The fields from a figure; `folder` is the one its files are named from.
    void setFigure(const simvane::Figure& figure, const QString& folder);
    // The figure as the fields give it, unchecked.
    simvane::Figure figure();
    // The figure checked as a file of it would be; a refusal is shown and
    // gives nothing.
    std::optional<simvane::Figure> checkedFigure();
    const QString& folder() const { return folder_; }

    void applyPreset(int index);
    void refreshPreview();
    void onLoadClicked();
    void onSaveClicked();
    void onExportClicked();
    // Loads and saves without the dialogs; refusals as from the buttons.
    bool load(const QString& fileName);
    bool save(const QString& fileName);
    bool exportTo(const QString& fileName);

    QComboBox* presetCombo = nullptr;
    QPushButton* presetButton = nullptr;
    QLineEdit* titleEdit = nullptr;
    QDoubleSpinBox* widthBox = nullptr;
    QDoubleSpinBox* heightBox = nullptr;
    QSpinBox* dpiBox = nullptr;
    QLabel* pixelsLabel = nullptr;
    QLineEdit* fontEdit = nullptr;
    QDoubleSpinBox* fontSizeBox = nullptr;
    QSpinBox* rowsBox = nullptr;
    QSpinBox* columnsBox = nullptr;
    QLineEdit* runsEdit = nullptr;
    // The time axis, and the current panel's left and right axes: a title
    // (automatic while its box is ticked) and a log scale.
    struct AxisFields {
        QCheckBox* automatic = nullptr;
        QLineEdit* title = nullptr;
        QCheckBox* log = nullptr;
    };
    AxisFields xAxis, yAxis, y2Axis;

    QComboBox* panelCombo = nullptr;
    QPushButton* addPanelButton = nullptr;
    QPushButton* removePanelButton = nullptr;
    QLineEdit* panelTitleEdit = nullptr;
    QComboBox* legendCombo = nullptr;
    QLineEdit* legendEntriesEdit = nullptr;  // labels separated by "; "; empty: all
    QTableWidget* seriesTable = nullptr;
    QTableWidget* observationsTable = nullptr;
    QTableWidget* bandsTable = nullptr;
    QPushButton* addSeriesButton = nullptr;
    QPushButton* addObservationsButton = nullptr;
    QPushButton* addBandsButton = nullptr;

    QLabel* preview = nullptr;
    QPushButton* previewButton = nullptr;
    QPushButton* loadButton = nullptr;
    QPushButton* saveButton = nullptr;
    QPushButton* exportButton = nullptr;
    QPushButton* closeButton = nullptr;

private:
    QWidget* buildFigureFields();
    QWidget* buildPanelFields();
    AxisFields axisFields(const QString& name);
    void showPanel(int index);
    void keepPanel();
    void updatePixels();
    simvane::FigureData readData(const simvane::Figure& figure);

    WindowContext context_;
    QString folder_;
    std::vector<simvane::FigurePanel> panels_;
    int shownPanel_ = -1;
};
