// Linked into the targets over Qt code: libFuzzer and the replay test call this once before the
// first input, so those parsers run inside a Qt application as they do in the client.

#include <QCoreApplication>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    static int argc = 1;
    static char name[] = "tarvo-fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return 0;
}
