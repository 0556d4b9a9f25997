// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QTemporaryDir>
#include <QTest>

#include "ui/messagebox.h"

namespace vurn::test {

// Points XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_STATE_HOME and the current folder at a fresh
// temporary folder, so that no test sees another's settings or the user's.
class IsolatedEnvironment
{
public:
    IsolatedEnvironment();
    QString root() const { return m_dir.path(); }
    QString configHome() const;
    QString dataHome() const;
    QString stateHome() const;

private:
    QTemporaryDir m_dir;
};

// The font the program itself uses (see app/application.cpp).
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
