// Figures: a chart as shown, written as an image file. The output window,
// the calibration window and the sensitivity window save their charts so.
#pragma once

#include <QString>

class QCustomPlot;
class QWidget;
class SimvaneApp;

// Writes the chart as PNG, PDF or SVG by the file's extension. PNG gets
// width x height pixels; PDF and SVG are drawn as vectors with that aspect
// and carry the title. The previous file is replaced only by a complete new one.
void SaveChartImage(QCustomPlot* chart, const QString& fileName, int width, int height,
                    const QString& title);
// The image command: the file through the prompts' save dialog, the size
// asked for, then the figure written.
void ChartImageCommand(SimvaneApp& app, QCustomPlot* chart, QWidget* owner, const QString& title);
