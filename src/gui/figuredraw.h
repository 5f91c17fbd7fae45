// Drawing a figure (see figure.h of the analysis layer): its panels on one
// chart, each series, observation and band in its style, the titles, legends
// and log axes, and the figure written as PDF, SVG or PNG at its size. The
// figure editor's preview and `simvane-cli plot` draw through here.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include "figure.h"  // the description and its data (analysis layer)

class QCustomPlot;

// Clears the chart and draws the figure on it, laid out in half points: the
// chart should be FigureLayoutSize big.
void DrawFigure(QCustomPlot* chart, const simvane::Figure& figure, const simvane::FigureData& data);
// The figure's size in its layout's units (144 an inch).
QSize FigureLayoutSize(const simvane::Figure& figure);
// Writes the figure as PDF, SVG or PNG by the file's extension: the size in
// mm, a PNG of width_mm / 25.4 x dpi pixels (rounded) each way; the same
// figure gives the same bytes. Raises EInOutError as SaveChartImage does.
void ExportFigure(const simvane::Figure& figure, const simvane::FigureData& data,
                  const QString& fileName);
// The figure as an image of `width` pixels, for a preview.
QImage FigureImage(const simvane::Figure& figure, const simvane::FigureData& data, int width);
