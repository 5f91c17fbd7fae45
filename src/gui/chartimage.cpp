#include "chartimage.h"

#include <qcustomplot.h>

#include <QBuffer>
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
    // The figure is laid out at the width shown on screen, so fonts, markers
    // and ticks keep their proportions, and scaled to the size asked for.
    const int shownWidth = std::max(1, chart->width());
    const double scale = static_cast<double>(width) / shownWidth;
    ChartImageLayout image;
    image.layout = QSize(shownWidth, std::max(1, static_cast<int>(std::lround(height / scale))));
    image.pixels = QSize(width, height);
    image.background = chart->palette().color(QPalette::Button);
    SaveChartImage(chart, fileName, image, title);
}

namespace {

// Replaces the text after `key` up to `end` by as many characters of `fill`,
// so every offset the file's cross-reference table gives stays right.
void Blank(QByteArray& pdf, const QByteArray& key, char end, char fill) {
    for (qsizetype at = pdf.indexOf(key); at >= 0; at = pdf.indexOf(key, at + 1)) {
        qsizetype i = at + key.size();
        for (; i < pdf.size() && pdf[i] != end; ++i)
            if (pdf[i] != ' ' && pdf[i] != '<' && pdf[i] != '>') pdf[i] = fill;
    }
}

}  // namespace

void SaveChartImage(QCustomPlot* chart, const QString& fileName, const ChartImageLayout& image,
                    const QString& title) {
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    const int width = image.pixels.width();
    const int height = image.pixels.height();
    const double scale = static_cast<double>(width) / image.layout.width();
    const int layoutWidth = image.layout.width();
    const int layoutHeight = image.layout.height();
    const int unitsPerInch = image.unitsPerInch > 0 ? image.unitsPerInch : 72;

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
        QImage png(width, height, QImage::Format_ARGB32_Premultiplied);
        png.fill(image.background);
        QCPPainter painter(&png);
        painter.setMode(QCPPainter::pmNoCaching);
        if (scale > 1.0) painter.setMode(QCPPainter::pmNonCosmetic);
        painter.scale(static_cast<double>(width) / layoutWidth,
                      static_cast<double>(height) / layoutHeight);
        chart->toPainter(&painter, layoutWidth, layoutHeight);
        painter.end();
        // Printers read the resolution: the dpi asked for, or for a chart as
        // shown the screen's 96 dots per inch scaled as the image was.
        const double dpi = image.dpi > 0 ? image.dpi : 96 * scale;
        png.setDotsPerMeterX(static_cast<int>(std::lround(dpi / 0.0254)));
        png.setDotsPerMeterY(png.dotsPerMeterX());
        written = png.save(&file, "PNG");
    } else {
        QCPPainter painter;
        std::unique_ptr<QPdfWriter> pdf;
        QBuffer pdfBytes;
        QSvgGenerator svg;
        if (suffix == "pdf") {
            // A reproducible PDF is made in memory first, to fix its metadata.
            if (image.reproducible) pdfBytes.open(QIODevice::WriteOnly);
            pdf = std::make_unique<QPdfWriter>(
                image.reproducible ? static_cast<QIODevice*>(&pdfBytes) : &file);
            pdf->setResolution(unitsPerInch);  // 72: one unit is one point
            pdf->setPageSize(
                QPageSize(QSizeF(layoutWidth, layoutHeight) * 72 / unitsPerInch, QPageSize::Point));
            pdf->setPageMargins(QMarginsF(0, 0, 0, 0));
            pdf->setCreator("Simvane");
            pdf->setTitle(title);
            written = painter.begin(pdf.get());
        } else {
            svg.setOutputDevice(&file);
            svg.setSize(QSize(layoutWidth, layoutHeight));
            svg.setViewBox(QRect(0, 0, layoutWidth, layoutHeight));
            if (image.unitsPerInch > 0) svg.setResolution(image.unitsPerInch);
            svg.setTitle(title);
            written = painter.begin(&svg);
        }
        if (written) {
            painter.setMode(QCPPainter::pmVectorized);
            painter.setMode(QCPPainter::pmNoCaching);
            chart->toPainter(&painter, layoutWidth, layoutHeight);
            written = painter.end();
        }
        if (written && pdf && image.reproducible) {
            QByteArray bytes = pdfBytes.buffer();
            Blank(bytes, "/CreationDate (D:", ')', '0');
            Blank(bytes, "/ID [", ']', '0');
            written = file.write(bytes) == bytes.size();
        }
    }
    if (!written || !file.commit()) throw simvane::EInOutError(simvane::msg::DiskWriteError);
}
