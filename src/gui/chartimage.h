// Figures: a chart as shown, written as an image file. The output window,
// the calibration window and the sensitivity window save their charts so.
#pragma once

#include <QColor>
#include <QSize>
#include <QString>

class Prompts;
class QCustomPlot;
class QWidget;

// Writes the chart as PNG, PDF or SVG by the file's extension. PNG gets
// width x height pixels; PDF and SVG are drawn as vectors with that aspect
// and carry the title. The previous file is replaced only by a complete new one.
void SaveChartImage(QCustomPlot* chart, const QString& fileName, int width, int height,
                    const QString& title);
// How a chart is written as an image: laid out at `layout`, a PNG of
// `pixels` on `background`, which says it has `dpi` dots an inch (0: the
// screen's 96, scaled as the image was). PDF and SVG take `unitsPerInch`
// layout units for an inch (0: 72, one unit a point). A reproducible image
// leaves out the creation date and the random document ID of a PDF, so the
// same chart gives the same bytes.
struct ChartImageLayout {
    QSize layout;
    QSize pixels;
    QColor background;
    int dpi = 0;
    int unitsPerInch = 0;
    bool reproducible = false;
};
void SaveChartImage(QCustomPlot* chart, const QString& fileName, const ChartImageLayout& image,
                    const QString& title);
// The image command: the file through the prompts' save dialog (opening in
// `folder`), the size asked for, then the figure written.
void ChartImageCommand(Prompts& prompts, const QString& folder, QCustomPlot* chart, QWidget* owner,
                       const QString& title);
