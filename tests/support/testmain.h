// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QTest>

#include "support/isolatedenvironment.h"
#include "ui/messagebox.h"

namespace vurn::test {

// The font the program itself uses (see ui/programstyle.h).
void useProgramFont();
// The program's style over the one the test was started with, as the
// program sets it up; the name and palette of that one, as they were.
void useProgramStyle();
QString startStyleName();
QPalette startPalette();

} // namespace vurn::test

// Like QTEST_MAIN, with the environment isolated before Qt reads it and the
// message boxes answered by the test.
#define VURN_TEST_MAIN(TestClass)                                                                  \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        vurn::test::IsolatedEnvironment environment;                                               \
        QApplication app(argc, argv);                                                              \
        vurn::test::useProgramFont();                                                              \
        vurn::test::useProgramStyle();                                                             \
        vurn::MessageBox::setTestMode(true);                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        TestClass tc;                                                                              \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
