/*
 * Holds the parts of the file layer that need no system calls of their own: the error type, the
 * moves of a handle, the walk from a base folder down to a folder in it, and the deletion of a
 * tree. The walk and the deletion go one name at a time through child(), so the refusal of links
 * there covers each step.
 */
#include "platforms/files/held_folder.hpp"

#include <optional>
#include <utility>

namespace tarvo::platforms::files {

// The base class is initialised first, so the message is put together before the three parts are
// moved into their fields.
FileAccessError::FileAccessError(std::string operation, std::filesystem::path path, std::string reason)
    : std::runtime_error(operation + " " + path.string() + ": " + reason), _operation(std::move(operation)),
      _path(std::move(path)), _reason(std::move(reason)) {}

FileHandle::FileHandle(Native native, std::filesystem::path path) : _native(native), _path(std::move(path)) {}

// The source is left with the closed value, so only one of the two closes the file.
FileHandle::FileHandle(FileHandle &&other) noexcept
    : _native(std::exchange(other._native, closedValue())), _path(std::move(other._path)) {}

FileHandle &FileHandle::operator=(FileHandle &&other) noexcept {
    if (this != &other) {
        // Takes over the handle held so far and closes it at the end of this block.
        FileHandle old(std::move(*this));
        _native = std::exchange(other._native, closedValue());
        _path = std::move(other._path);
    }
    return *this;
}

HeldFolder HeldFolder::open(const std::filesystem::path &base, const std::filesystem::path &folder, Missing missing) {
    // Worked out on the text alone, without touching the disk. From base "/u/app", the folder
    // "/u/app/x/../logs" gives "logs", while "/u/other" gives "../other" and is refused.
    const std::filesystem::path relative = folder.lexically_normal().lexically_relative(base.lexically_normal());
    if (relative.empty() || *relative.begin() == "..") {
        throw FileAccessError("opening", folder, "not inside " + base.string());
    }
    HeldFolder held = openBase(base, missing);
    for (const std::filesystem::path &name : relative) {
        // The base itself comes out as ".", so nothing is opened below it.
        if (name != "." && !name.empty()) {
            // The child is opened through the old folder before the assignment lets go of that
            // one.
            held = held.child(name, missing);
        }
    }
    return held;
}

void HeldFolder::removeTree(const std::filesystem::path &name) const {
    std::optional<HeldFolder> folder;
    try {
        folder = child(name, Missing::fail);
    } catch (const FileAccessError &) {
        // No folder there (a link, a file, or nothing): a file or link itself is deleted.
        (void)remove(name);
        return;
    }
    for (const FolderEntry &entry : folder->list()) {
        if (entry.regularFile) {
            (void)folder->remove(entry.name);
        } else {
            // Also reached for links and special files: child() refuses them, and the catch above
            // deletes the entry itself.
            folder->removeTree(entry.name);
        }
    }
    // Let go of it first: Windows deletes no folder while it is held without delete sharing.
    folder.reset();
    (void)removeFolder(name);
}

} // namespace tarvo::platforms::files
