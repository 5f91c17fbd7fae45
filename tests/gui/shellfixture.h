// A whole application on the offscreen platform, for the tests of the main
// window, the run options window and interactive runs: files in a temporary
// folder, the scripted prompts, and helpers that drive the windows as a user would.
#pragma once

#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "application.h"
#include "frontend.h"
#include "prompts.h"
#include "testmain.h"

namespace shell {

// Types `text` into `field` and presses Enter, which applies the field.
inline void TypeAndEnter(QLineEdit* field, const QString& text) {
    field->setText(text);
    QTest::keyClick(field, Qt::Key_Return);
}

// Opens a modal window through `open` and runs `inside` while it is open; a
// window that `inside` left open is closed, so that no test can hang.
inline void WhileOpen(QDialog* dialog, const std::function<void()>& open,
                      const std::function<void()>& inside) {
    bool ran = false;
    QTimer::singleShot(0, dialog, [&] {
        ran = true;
        inside();
        if (dialog->isVisible()) dialog->done(QDialog::Rejected);
    });
    open();
    QVERIFY2(ran, "the window was not shown modally");
}

inline QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QString Example(const QString& name) {
    return QStringLiteral(SIMVANE_EXAMPLES) + QLatin1Char('/') + name;
}

// The fixture: a fresh application for every test function.
struct Fixture {
    std::unique_ptr<ScriptedPrompts> prompts;
    std::unique_ptr<SimvaneApp> app;
    std::unique_ptr<QTemporaryDir> dir;
    TFmShellMain* main = nullptr;

    void Start() {
        dir = std::make_unique<QTemporaryDir>();
        prompts = std::make_unique<ScriptedPrompts>();
        FailOnUnexpectedPrompts(*prompts);
        app = std::make_unique<SimvaneApp>(*prompts);
        main = app->FmShellMain;
    }

    // Every queued answer was used; then the application goes.
    void Stop() {
        const int pending = prompts ? prompts->Pending() : 0;
        app.reset();
        prompts.reset();
        dir.reset();
        QCOMPARE(pending, 0);
    }

    QString Path(const QString& name) const { return dir->filePath(name); }

    // A copy of an example in the temporary folder.
    QString CopyExample(const QString& name) const {
        const QString target = Path(name);
        QFile::remove(target);
        QFile::copy(Example(name), target);
        return target;
    }

    // The times and the three files typed into their fields (the parameter
    // file read without a question since there is no earlier one).
    void SetUp(const QString& par, const QString& drr, const QString& out, int start, int stop) {
        TypeAndEnter(main->MEStartTime, QString::number(start));
        TypeAndEnter(main->MEStopTime, QString::number(stop));
        TypeAndEnter(main->ParamBox, par);
        TypeAndEnter(main->DriverBox, drr);
        TypeAndEnter(main->OutputBox, out);
    }
};

}  // namespace shell
