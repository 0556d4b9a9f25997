// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/isolatedenvironment.h"

#include <QCoreApplication>
#include <QTest>

// Like QTEST_GUILESS_MAIN, with the environment isolated before Qt reads it:
// for the tests of the layers without widgets, which link none.
#define VURN_CORE_TEST_MAIN(TestClass)                                                             \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        vurn::test::IsolatedEnvironment environment;                                               \
        QCoreApplication app(argc, argv);                                                          \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        TestClass tc;                                                                              \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
