// The shared main of the window tests: a fixed locale and style, the offscreen
// platform (set by the test's environment), and the scripted prompts.
#pragma once

#include <QLocale>
#include <QStyleFactory>
#include <QTest>

#include "application.h"
#include "scriptedprompts.h"

// Makes an unexpected prompt a failure of the running test.
inline void FailOnUnexpectedPrompts(ScriptedPrompts& prompts) {
    prompts.unexpected = [](const QString& what) {
        QTest::qFail(qPrintable("Unexpected prompt: " + what), __FILE__, __LINE__);
    };
}

#define SIMVANE_GUI_TEST_MAIN(TestObject)                                      \
    int main(int argc, char** argv) {                                          \
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); \
        SimvaneQApplication app(argc, argv);                                   \
        QApplication::setStyle(QStyleFactory::create("Fusion"));               \
        TestObject tc;                                                         \
        QTEST_SET_MAIN_SOURCE_PATH                                             \
        return QTest::qExec(&tc, argc, argv);                                  \
    }
