#ifndef TESTMAIN_H
#define TESTMAIN_H

#include "platform.h"

#include <QApplication>
#include <QTest>

#include <cstdio>

// Like QTEST_MAIN, but the application starts as zoomlet's own main() starts it: on xcb and
// in device pixels.
#define ZOOMLET_TEST_MAIN(TestObject)                                                              \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        double fontScale = 1.0;                                                                    \
        QString error;                                                                             \
        if (!Platform::prepare(argc, argv, &fontScale, &error)) {                                  \
            std::fprintf(stderr, "%s\n", qPrintable(error));                                       \
            return 1;                                                                              \
        }                                                                                          \
        QApplication app(argc, argv);                                                              \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }

#endif
