// A child process for the core-guard tests: it only waits to be ended.
#include <windows.h>

int main() {
    Sleep(INFINITE);
    return 0;
}
