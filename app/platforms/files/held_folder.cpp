#include "files/held_folder.hpp"

#include <utility>

namespace tarvo::platforms::files {

FileAccessError::FileAccessError(std::string operation, std::filesystem::path path, std::string reason)
    : std::runtime_error(operation + " " + path.string() + ": " + reason), _operation(std::move(operation)),
      _path(std::move(path)), _reason(std::move(reason)) {}

FileHandle::FileHandle(Native native, std::filesystem::path path) : _native(native), _path(std::move(path)) {}

FileHandle::FileHandle(FileHandle &&other) noexcept
    : _native(std::exchange(other._native, closedValue())), _path(std::move(other._path)) {}

FileHandle &FileHandle::operator=(FileHandle &&other) noexcept {
    if (this != &other) {
        FileHandle old(std::move(*this));
        _native = std::exchange(other._native, closedValue());
        _path = std::move(other._path);
    }
    return *this;
}

HeldFolder HeldFolder::open(const std::filesystem::path &base, const std::filesystem::path &folder, Missing missing) {
    const std::filesystem::path relative = folder.lexically_normal().lexically_relative(base.lexically_normal());
    if (relative.empty() || *relative.begin() == "..") {
        throw FileAccessError("opening", folder, "not inside " + base.string());
    }
    HeldFolder held = openBase(base, missing);
    for (const std::filesystem::path &name : relative) {
        if (name != "." && !name.empty()) {
            held = held.child(name, missing);
        }
    }
    return held;
}

} // namespace tarvo::platforms::files
