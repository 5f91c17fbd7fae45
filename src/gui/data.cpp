#include "data.h"

TEditGrid::TEditGrid(int columns, QWidget* parent) : QTableWidget(0, columns, parent) {}
void TEditGrid::SetEditableColumn(int column) {
    editableColumn_ = column;
}
void TEditGrid::SetCell(int, int, const QString&) {}
QString TEditGrid::CellText(int, int) const {
    return {};
}
void TEditGrid::keyPressEvent(QKeyEvent* event) {
    QTableWidget::keyPressEvent(event);
}
void TEditGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    QTableWidget::closeEditor(editor, hint);
}
void TEditGrid::MoveDown() {}

void PromptsMessageSink::ErrorMessage(const std::string&) {}

TDataForm::TDataForm(SimvaneApp& app, QWidget* parent) : QDialog(parent), app(app) {}
void TDataForm::ShowStates() {}
void TDataForm::ShowProcess() {}
void TDataForm::UpdateProcess() {}
void TDataForm::BtnOKClick() {}
void TDataForm::BtnCancelClick() {}
void TDataForm::ClearGrid() {}
void TDataForm::reject() {
    QDialog::reject();
}
void TDataForm::FormCreate() {}
void TDataForm::StringGrid1CheckboxToggled(int, int) {}
void TDataForm::SizeWindow(int) {}
