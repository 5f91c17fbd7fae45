#include "chartimage.h"

#include <qcustomplot.h>

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QImage>
#include <QLabel>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <QSpinBox>
#include <QSvgGenerator>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "application.h"
#include "chartpoints.h"
#include "fileio.h"
#include "prompts.h"
#include "scopeexit.h"

namespace {

// The size of a chart figure: width and height in pixels.
class ChartImageSizeDialog : public QDialog {
public:
    ChartImageSizeDialog(const QString& format, QSize size, QWidget* parent) : QDialog(parent) {
        setWindowTitle("Save Chart as Image");
        auto* form = new QFormLayout;
        widthEdit = new QSpinBox(this);
        heightEdit = new QSpinBox(this);
        for (QSpinBox* box : {widthEdit, heightEdit}) {
            box->setRange(100, 20000);
            box->setSuffix(" px");
        }
        widthEdit->setValue(size.width());
        heightEdit->setValue(size.height());
        form->addRow("&Width:", widthEdit);
        form->addRow("&Height:", heightEdit);
        form->addRow("Format:", new QLabel(format, this));
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(form);
        layout->addWidget(buttons);
    }
    QSpinBox* widthEdit;
    QSpinBox* heightEdit;
};

}  // namespace

void ChartImageCommand(Prompts& prompts, const QString& folder, QCustomPlot* chart, QWidget* owner,
                       const QString& title) {
    FileDialogSpec dialog;
    dialog.title = "Save Chart as Image";
    dialog.defaultSuffix = ".png";
    dialog.filter = "PNG image (*.png)|*.png|PDF document (*.pdf)|*.pdf|SVG image (*.svg)|*.svg";
    dialog.folder = folder;
    dialog.overwritePrompt = true;
    dialog.pathMustExist = true;
    const std::optional<QString> name = prompts.SaveFile(dialog);
    if (!name || name->isEmpty()) return;
    const QString suffix = QFileInfo(*name).suffix().toLower();
    if (suffix != "png" && suffix != "pdf" && suffix != "svg") {
        prompts.Warn("Choose a file name ending in .png, .pdf or .svg");
        return;
    }
    // PNG defaults to three times the size shown, fit for print; the vector
    // formats only take the aspect from the size.
    const int factor = suffix == "png" ? 3 : 1;
    ChartImageSizeDialog sizeDialog(suffix.toUpper(), chart->size() * factor, owner);
    if (sizeDialog.exec() != QDialog::Accepted) return;
    SaveChartImage(chart, *name, sizeDialog.widthEdit->value(), sizeDialog.heightEdit->value(),
                   title);
}

void SaveChartImage(QCustomPlot* chart, const QString& fileName, int width, int height,
                    const QString& title) {
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    // The figure is laid out at the width shown on screen, so fonts, markers
    // and ticks keep their proportions, and scaled to the size asked for.
    const int shownWidth = std::max(1, chart->width());
    const double scale = static_cast<double>(width) / shownWidth;
    const int layoutWidth = shownWidth;
    const int layoutHeight = std::max(1, static_cast<int>(std::lround(height / scale)));

    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        throw simvane::EInOutError(QFileInfo(fileName).absoluteDir().exists()
                                       ? simvane::msg::FileAccessDenied
                                       : simvane::msg::PathNotFound);
    }
    bool written = false;
    // A figure has pixels of its own, or none: every point is drawn into it.
    ChartPoints* points = chart->findChild<ChartPoints*>(QString(), Qt::FindDirectChildrenOnly);
    if (points != nullptr) points->setReducing(false);
    // Drawing at another size moved the chart's layout: it is laid out (and
    // its points reduced) for the screen again however the figure ends.
    ScopeExit forScreen([chart, points] {
        if (points != nullptr) points->setReducing(true);
        chart->replot();
    });
    if (suffix == "png") {
        QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
        image.fill(chart->palette().color(QPalette::Button));
        QCPPainter painter(&image);
        painter.setMode(QCPPainter::pmNoCaching);
        if (scale > 1.0) painter.setMode(QCPPainter::pmNonCosmetic);
        painter.scale(static_cast<double>(width) / layoutWidth,
                      static_cast<double>(height) / layoutHeight);
        chart->toPainter(&painter, layoutWidth, layoutHeight);
        painter.end();
        // Printers read the resolution: three times the screen's 96 dots per inch.
        image.setDotsPerMeterX(static_cast<int>(std::lround(96 * scale / 0.0254)));
        image.setDotsPerMeterY(image.dotsPerMeterX());
        written = image.save(&file, "PNG");
    } else {
        QCPPainter painter;
        std::unique_ptr<QPdfWriter> pdf;
        QSvgGenerator svg;
        if (suffix == "pdf") {
            pdf = std::make_unique<QPdfWriter>(&file);
            pdf->setResolution(72);  // one unit is one point
            pdf->setPageSize(QPageSize(QSizeF(layoutWidth, layoutHeight), QPageSize::Point));
            pdf->setPageMargins(QMarginsF(0, 0, 0, 0));
            pdf->setCreator("Simvane");
            pdf->setTitle(title);
            written = painter.begin(pdf.get());
        } else {
            svg.setOutputDevice(&file);
            svg.setSize(QSize(layoutWidth, layoutHeight));
            svg.setViewBox(QRect(0, 0, layoutWidth, layoutHeight));
            svg.setTitle(title);
            written = painter.begin(&svg);
        }
        if (written) {
            painter.setMode(QCPPainter::pmVectorized);
            painter.setMode(QCPPainter::pmNoCaching);
            chart->toPainter(&painter, layoutWidth, layoutHeight);
            written = painter.end();
        }
    }
    if (!written || !file.commit()) throw simvane::EInOutError(simvane::msg::DiskWriteError);
}
