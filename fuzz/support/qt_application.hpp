#pragma once
// The one Qt application that the targets over Qt code need, made when the target starts.

#include <QCoreApplication>

namespace tarvo::fuzz {

inline void ensureQtApplication() {
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "tarvo-fuzz";
        static char *argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }
}

} // namespace tarvo::fuzz
