// A whole application on the offscreen platform, for the tests of the main
// window, the run options window and interactive runs: files in a temporary
// folder, the scripted prompts, and helpers that drive the windows as a user would.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "application.h"
#include "frontend.h"
#include "scriptedprompts.h"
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

// Watches for `dialog` to be shown (modally, from inside a run or a command);
// once it is, runs `inside` and closes it if it is still open. Keep the
// returned timer alive for as long as the watch should last.
inline std::unique_ptr<QTimer> WhenShown(QDialog* dialog, std::function<void()> inside) {
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(5);
    QTimer* t = timer.get();
    QObject::connect(t, &QTimer::timeout, dialog, [dialog, t, inside = std::move(inside)] {
        if (!dialog->isVisible()) return;
        t->stop();
        inside();
        if (dialog->isVisible()) dialog->done(QDialog::Rejected);
    });
    t->start();
    return timer;
}

inline QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The first fields of an output file's data rows (its lines after the two header lines).
inline QStringList RowLabels(const QString& path) {
    QStringList labels;
    const QList<QByteArray> lines = ReadAll(path).split('\n');
    for (int i = 2; i < lines.size(); ++i)
        if (!lines[i].trimmed().isEmpty())
            labels << QString::fromLatin1(lines[i].split(',').front().trimmed());
    return labels;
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
    std::unique_ptr<QTimer> watchdog;
    QWidget* stuck = nullptr;
    QElapsedTimer stuckSince;

    void Start() {
        // A modal window that no test step closes would hang the test: after
        // a few seconds it is closed and the test fails.
        watchdog = std::make_unique<QTimer>();
        watchdog->setInterval(100);
        QObject::connect(watchdog.get(), &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal != stuck) {
                stuck = modal;
                stuckSince.start();
            } else if (modal && stuckSince.elapsed() > 5000) {
                QTest::qFail(qPrintable("A modal window stayed open: " + modal->windowTitle()),
                             __FILE__, __LINE__);
                if (auto* dialog = qobject_cast<QDialog*>(modal))
                    dialog->done(QDialog::Rejected);
                else
                    modal->close();
            }
        });
        watchdog->start();
        dir = std::make_unique<QTemporaryDir>();
        prompts = std::make_unique<ScriptedPrompts>();
        FailOnUnexpectedPrompts(*prompts);
        app = std::make_unique<SimvaneApp>(*prompts);
        main = app->FmShellMain;
    }

    // Every queued answer was used; then the application goes.
    void Stop() {
        const int pending = prompts ? prompts->Pending() : 0;
        watchdog.reset();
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
