#include "base/library/lazy_library.hpp"

#ifndef _WIN32
#include <dlfcn.h>

namespace tarvo::library {

SymbolResolver::SymbolResolver(const char *soname)
    : _soname(soname), _handle(dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
    if (!_handle) {
        const char *reason = dlerror();
        _failure = std::string("the system library ") + soname + " cannot be opened" +
                   (reason ? std::string(" (") + reason + ")" : std::string());
    }
}

// A library that lacks a function is of no use: it is closed again. One that had every function
// stays open for the program's life, as the found functions live in it.
SymbolResolver::~SymbolResolver() {
    if (_handle && !_failure.empty()) {
        dlclose(_handle);
    }
}

void *SymbolResolver::find(const char *name) {
    if (!_failure.empty()) {
        return nullptr;
    }
    void *address = dlsym(_handle, name);
    if (!address) {
        _failure = std::string("the system library ") + _soname + " has no function " + name;
    }
    return address;
}

} // namespace tarvo::library
#endif
