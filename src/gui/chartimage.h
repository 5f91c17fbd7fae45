// A chart saved as a figure, as the output window saves its chart: PNG at a
// size in pixels, or PDF and SVG as vector drawings.
#pragma once

#include <QString>

class Prompts;
class QCustomPlot;
class QWidget;

// Asks for the file (PNG, PDF or SVG; the dialog opens in `folder`) and the
// size, then saves the chart there. Errors of the write are raised.
void ChooseAndSaveChartImage(QCustomPlot* chart, Prompts& prompts, const QString& folder,
                             const QString& title, QWidget* parent);

// Draws the chart into fileName, in the format its suffix names, at width x
// height (PNG pixels; for PDF and SVG only the aspect counts). `title` goes
// into the vector formats' properties. A failed write raises EInOutError and
// leaves any file of that name as it was.
void SaveChartImage(QCustomPlot* chart, const QString& fileName, int width, int height,
                    const QString& title);
