#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace tarvo::library {

#ifndef _WIN32
// Opens a shared library of the system by its soname and finds functions in it by name, keeping the
// first failure: the library that cannot be opened, or the first function it lacks.
class SymbolResolver {
public:
    explicit SymbolResolver(const char *soname);
    ~SymbolResolver();
    SymbolResolver(const SymbolResolver &) = delete;
    SymbolResolver &operator=(const SymbolResolver &) = delete;

    template <typename Function>
    void operator()(Function &slot, const char *name) {
        slot = reinterpret_cast<Function>(find(name));
    }

    // Empty while the library is open and had every function asked for.
    [[nodiscard]] const std::string &failure() const { return _failure; }

private:
    void *find(const char *name);

    const char *_soname;
    void *_handle = nullptr;
    std::string _failure;
};
#endif

// The functions one part of the program calls in a system library, found on the first call of
// `functions()` that can have them (from any thread) and kept for the program's life, so that a run
// which never calls them never loads the library (nor the libraries it pulls in). A failure is not
// kept: what kept the library from opening (no free file descriptor, the file being replaced) may
// pass, and the next call tries again. On Windows the table holds the linked functions themselves,
// so the call sites are one form everywhere.
//
// `Table` is declared with TARVO_LIBRARY_TABLE.
template <typename Table>
class LazyLibrary {
public:
    static const LazyLibrary &instance() {
        static const LazyLibrary library;
        return library;
    }

    // Null when the library or one of its functions cannot be had; `failure()` then says which.
    [[nodiscard]] const Table *functions() const {
        if (!_found.load(std::memory_order_acquire)) {
            const std::lock_guard lock(_mutex);
            if (!_found.load(std::memory_order_relaxed) && !find()) {
                return nullptr;
            }
        }
        return &_functions;
    }
    // Why the last attempt failed.
    [[nodiscard]] std::string failure() const {
        const std::lock_guard lock(_mutex);
        return _failure;
    }

private:
    LazyLibrary() = default;

    bool find() const {
#ifdef _WIN32
        Table::fill(_functions);
#else
        SymbolResolver resolve(Table::soname);
        Table::fill(_functions, resolve);
        if (!resolve.failure().empty()) {
            _failure = resolve.failure();
            return false;
        }
#endif
        _found.store(true, std::memory_order_release);
        return true;
    }

    mutable std::mutex _mutex;
    mutable std::atomic<bool> _found{false};
    mutable Table _functions{};
    mutable std::string _failure;
};

} // namespace tarvo::library

#define TARVO_LIBRARY_SLOT(name) decltype(&::name) name = nullptr;
#ifdef _WIN32
#define TARVO_LIBRARY_FILL(name) table.name = &::name;
#define TARVO_LIBRARY_FILL_PARAMETERS(Type) Type &table
#else
#define TARVO_LIBRARY_FILL(name) resolve(table.name, #name);
#define TARVO_LIBRARY_FILL_PARAMETERS(Type) Type &table, ::tarvo::library::SymbolResolver &resolve
#endif

// Declares `Type`, the table of the functions of the library `soname_` that FUNCTIONS lists:
// FUNCTIONS(F) is F(first_function) F(second_function) ..., each a function declared by the
// library's header. Each member has the function's name and type.
#define TARVO_LIBRARY_TABLE(Type, soname_, FUNCTIONS)                                                   \
    struct Type {                                                                                       \
        static constexpr const char *soname = soname_;                                                  \
        FUNCTIONS(TARVO_LIBRARY_SLOT)                                                                   \
        static void fill(TARVO_LIBRARY_FILL_PARAMETERS(Type)) { FUNCTIONS(TARVO_LIBRARY_FILL) }         \
    }
