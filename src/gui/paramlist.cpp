/*
 * Lists every parameter twice, by symbol and by name, in two parallel lists, and the radio buttons
 * swap which list is visible. A row change in either list is copied to the other, so both always
 * select the same parameter. Select resolves the chosen symbol to its parameter index and writes
 * the symbol and formatted value into the output window's box numbered by WhichEdParSelected,
 * which the caller sets before showing. A parameter that is already displayed is refused with a
 * warning, and the chooser stays open.
 */
#include "paramlist.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "application.h"
#include "calculate.h"
#include "columnlist.h"
#include "display.h"
#include "frontend.h"
#include "placement.h"
#include "prompts.h"

TFmParamList::TFmParamList(SimvaneApp& app, QWidget* parent) : QDialog(parent), app_(app) {
    FormCreate();
}

void TFmParamList::FormCreate() {
    setWindowTitle("Choose a parameter to display");
    // No title-bar buttons: the chooser closes through Select or Cancel.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    lbParamSymbols = new TColumnListBox(this);
    lbParamNames = new TColumnListBox(this);
    const simvane::ModelData& md = app_.md;
    // Both lists are filled in the same order starting at par[1], so a row number names the same
    // parameter in each; row 0 is par[1].
    for (int i = 1; i <= md.ModelDef.numparam; ++i) {
        lbParamSymbols->addItem(QStr(md.par[i].symbol));
        lbParamNames->addItem(QStr(md.par[i].name));
    }
    for (TColumnListBox* list : {lbParamSymbols, lbParamNames}) {
        list->SetColumns(3);
        // Starting on row 0 gives Select a current item without any click. With no parameters
        // there is no row 0, so Select finds no item and does nothing.
        list->setCurrentRow(0);
    }
    // Symbols are shown first, matching the radio button checked below.
    lbParamNames->hide();

    rbParameterSymbol = new QRadioButton("Show parameter s&ymbols", this);
    rbParameterName = new QRadioButton("Show parameter &names", this);
    rbParameterSymbol->setChecked(true);
    btnSelect = new QPushButton("&Select", this);
    btnCancel = new QPushButton("&Cancel", this);
    btnSelect->setDefault(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbParamSymbols, 1);
    layout->addWidget(lbParamNames, 1);
    auto* bottom = new QHBoxLayout;
    auto* radios = new QVBoxLayout;
    radios->addWidget(rbParameterSymbol);
    radios->addWidget(rbParameterName);
    bottom->addLayout(radios);
    bottom->addStretch(1);
    bottom->addWidget(btnSelect);
    bottom->addWidget(btnCancel);
    layout->addLayout(bottom);
    setFixedSize(640, 420);
    btnSelect->setFocus();

    // toggled fires both for the button being unchecked and for the one being checked, so the
    // isChecked test runs only the newly chosen view, once per switch.
    connect(rbParameterSymbol, &QRadioButton::toggled, app_.guarded([this] {
        if (rbParameterSymbol->isChecked()) rbParameterSymbolClick();
    }));
    connect(rbParameterName, &QRadioButton::toggled, app_.guarded([this] {
        if (rbParameterName->isChecked()) rbParameterNameClick();
    }));
    // Both lists always point at the same parameter, whichever is shown.
    connect(lbParamSymbols, &QListWidget::currentRowChanged,
            app_.guarded([this] { lbParamSymbolsClick(); }));
    connect(lbParamNames, &QListWidget::currentRowChanged,
            app_.guarded([this] { lbParamNamesClick(); }));
    for (TColumnListBox* list : {lbParamSymbols, lbParamNames})
        connect(list, &QListWidget::itemDoubleClicked, app_.guarded([this] { btnSelectClick(); }));
    connect(btnSelect, &QPushButton::clicked, app_.guarded([this] { btnSelectClick(); }));
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFmParamList::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Centred on the main window, and on the screen wherever that is.
    if (!event->spontaneous()) CenterOn(this, app_.FmShellMain);
}

void TFmParamList::rbParameterSymbolClick() {
    lbParamNames->hide();
    lbParamSymbols->show();
}

void TFmParamList::rbParameterNameClick() {
    lbParamSymbols->hide();
    lbParamNames->show();
}

// The inequality test stops the echo: setting the other list's row fires that list's handler,
// which finds the rows equal and returns.
void TFmParamList::lbParamSymbolsClick() {
    if (lbParamNames->currentRow() != lbParamSymbols->currentRow())
        lbParamNames->setCurrentRow(lbParamSymbols->currentRow());
}

void TFmParamList::lbParamNamesClick() {
    if (lbParamSymbols->currentRow() != lbParamNames->currentRow())
        lbParamSymbols->setCurrentRow(lbParamNames->currentRow());
}

void TFmParamList::btnSelectClick() {
    // The symbol list is read even when names are shown, which works because the two lists are
    // kept on the same row.
    const QListWidgetItem* current = lbParamSymbols->currentItem();
    if (current == nullptr) return;
    const QString symbol = current->text();
    const int index = GetArrayIndex(app_.md, simvane::TVarType::vtParameter, StdStr(symbol));

    TFmDisplayOutput& output = *app_.FmDisplayOutput;
    // Every box's label is compared by text, so picking the parameter that the target box already
    // shows is also refused.
    for (const QLabel* label : output.LblPar) {
        if (label->text() == symbol) {
            app_.prompts.Warn("That parameter is already displayed");
            return;
        }
    }
    // Box numbers 1 to 4 map to vector slots 0 to 3; for example, box 3 writes LblPar[2]. Any
    // other number writes nothing but still closes the chooser below.
    if (WhichEdParSelected >= 1 && WhichEdParSelected <= 4) {
        const std::size_t box = static_cast<std::size_t>(WhichEdParSelected - 1);
        output.LblPar[box]->setText(symbol);
        output.LblEdPar[box]->setText(QStr(simvane::FormatGeneral(
            app_.md.par[index].value, simvane::DriverDigits, app_.md.numfmt)));
        output.LblEdPar[box]->setEnabled(true);
    } else {
        app_.prompts.Inform("There`s a problem with the selection of a parameter");
    }
    // This is reached after a write or after the out-of-range message; only the duplicate check
    // leaves the chooser open.
    accept();
}
