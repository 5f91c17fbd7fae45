#include "aboutbox.h"

#include "application.h"

TFmAbout::TFmAbout(SimvaneApp& a, QWidget* parent) : QDialog(parent), app(a) {}
void TFmAbout::ShowAbout() {}
