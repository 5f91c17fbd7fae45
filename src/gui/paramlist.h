// The parameter chooser: picks the parameter that one of the output window's
// four parameter boxes shows.
#pragma once

#include <QDialog>

class QPushButton;
class QRadioButton;
class SimvaneApp;
class TColumnListBox;

class TFmParamList : public QDialog {
    Q_OBJECT
public:
    explicit TFmParamList(SimvaneApp& app, QWidget* parent = nullptr);

    // The number (1 to 4) of the box being chosen for.
    int WhichEdParSelected = 0;

    void btnSelectClick();
    void rbParameterSymbolClick();
    void rbParameterNameClick();
    void lbParamSymbolsClick();
    void lbParamNamesClick();

    TColumnListBox* lbParamSymbols = nullptr;
    TColumnListBox* lbParamNames = nullptr;
    QRadioButton* rbParameterSymbol = nullptr;
    QRadioButton* rbParameterName = nullptr;
    QPushButton* btnSelect = nullptr;
    QPushButton* btnCancel = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();

    SimvaneApp& app_;
};
