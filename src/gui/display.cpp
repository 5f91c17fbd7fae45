#include "display.h"

#include "results.h"

ResultsTableModel::ResultsTableModel(const simvane::ResultsStore& store, QObject* parent)
    : QAbstractTableModel(parent), store_(store) {}
int ResultsTableModel::rowCount(const QModelIndex&) const {
    return rows_;
}
int ResultsTableModel::columnCount(const QModelIndex&) const {
    return cols_;
}
QVariant ResultsTableModel::data(const QModelIndex&, int) const {
    return {};
}
QVariant ResultsTableModel::headerData(int, Qt::Orientation, int) const {
    return {};
}
Qt::ItemFlags ResultsTableModel::flags(const QModelIndex&) const {
    return Qt::ItemIsEnabled;
}
void ResultsTableModel::Refresh() {}

int ListColumnsForWidth(int) {
    return 1;
}
void SetListColumns(QListWidget*, int) {}
int ListColumns(const QListWidget*) {
    return 1;
}

TFmDisplayOutput::TFmDisplayOutput(SimvaneApp& app, QWidget* parent) : QDialog(parent), app_(app) {}
TFmDisplayOutput::~TFmDisplayOutput() = default;
void TFmDisplayOutput::ShowOutput(simvane::TDisplayStyle) {}
void TFmDisplayOutput::MILoadFileClick() {}
void TFmDisplayOutput::MISaveOutputClick() {}
void TFmDisplayOutput::RefreshTable() {}
void TFmDisplayOutput::MIShowChange(simvane::TDisplayStyle) {}
void TFmDisplayOutput::BtnUpdateChartClick() {}
void TFmDisplayOutput::BtnClearSeriesClick() {}
void TFmDisplayOutput::BtnCloseDisplayClick() {}
void TFmDisplayOutput::UpdateChart() {}
void TFmDisplayOutput::FillListBox(QListWidget*) const {}
void TFmDisplayOutput::AddSeriesToPlot(QListWidget*) {}
void TFmDisplayOutput::RemoveSeriesToPlot(const std::string&) {}
void TFmDisplayOutput::ClearSeriesToPlot(QListWidget*) {}
int TFmDisplayOutput::GetColumnNumber(const std::string&) const {
    return -1;
}
void TFmDisplayOutput::ApplyAxisRanges() {}
void TFmDisplayOutput::MISelectAxisClick(simvane::TAxis) {}
void TFmDisplayOutput::MIScaleClick(simvane::TAxis) {}
void TFmDisplayOutput::MISaveChartImageClick() {}
void TFmDisplayOutput::SaveChartImage(const QString&, int, int) {}
void TFmDisplayOutput::lblParClick(int) {}
void TFmDisplayOutput::LblEdParExit(int) {}
void TFmDisplayOutput::RefreshLblEdPar() {}
void TFmDisplayOutput::cbxParamsClick() {}
void TFmDisplayOutput::cbxStatesClick() {}
void TFmDisplayOutput::BtnRunClick() {}
void TFmDisplayOutput::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
}
void TFmDisplayOutput::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
}
void TFmDisplayOutput::closeEvent(QCloseEvent* event) {
    QDialog::closeEvent(event);
}
bool TFmDisplayOutput::eventFilter(QObject* w, QEvent* e) {
    return QDialog::eventFilter(w, e);
}
void TFmDisplayOutput::reject() {
    QDialog::reject();
}
void TFmDisplayOutput::FormCreate() {}
void TFmDisplayOutput::FormShow() {}
void TFmDisplayOutput::FormResize() {}
void TFmDisplayOutput::BuildChart() {}
void TFmDisplayOutput::SetCommandsEnabled(bool) {}
void TFmDisplayOutput::FinishClose() {}
