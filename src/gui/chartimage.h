// Figures: a chart as shown, written as an image file. The output window,
// the calibration window and the sensitivity window save their charts so.
#pragma once

#include <QString>

class Prompts;
class QCustomPlot;
class QWidget;

// Writes the chart as PNG, PDF or SVG by the file's extension. PNG gets
// width x height pixels; PDF and SVG are drawn as vectors with that aspect
// and carry the title. The previous file is replaced only by a complete new one.
void SaveChartImage(QCustomPlot* chart, const QString& fileName, int width, int height,
                    const QString& title);
// The image command: the file through the prompts' save dialog (opening in
// `folder`), the size asked for, then the figure written.
void ChartImageCommand(Prompts& prompts, const QString& folder, QCustomPlot* chart, QWidget* owner,
                       const QString& title);
