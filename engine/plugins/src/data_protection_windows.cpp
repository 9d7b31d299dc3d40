/*
 * Encrypts and decrypts the store's bytes with the system's data protection, bound to the current
 * user. Both directions wrap the input string in a blob without copying it, let the system
 * allocate the output, and pass that output through one helper that copies, wipes and frees it.
 */
#include "data_protection.hpp"

#include <windows.h>
#include <dpapi.h>

#include <limits>
#include <stdexcept>

namespace tarvo::plugins::detail {
namespace {

// The blob only borrows the string's memory, so the string must outlive it. The const_cast serves
// the API's non-const field; the input is only read.
DATA_BLOB blobOf(const std::string& bytes) {
    if (bytes.size() > std::numeric_limits<DWORD>::max()) {
        throw std::length_error("the secure store is too large");
    }
    DATA_BLOB blob;
    blob.cbData = static_cast<DWORD>(bytes.size());
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    return blob;
}

std::string takeBlob(DATA_BLOB& blob) {
    std::string bytes(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
    // After decryption this buffer holds the plain text, so it is cleared before the memory goes
    // back to the heap.
    SecureZeroMemory(blob.pbData, blob.cbData);
    LocalFree(blob.pbData);
    return bytes;
}

}  // namespace

// Encrypted bytes, not JSON text: the name says so.
const char* const secureStoreFileName = "secure_storage.dat";

std::string protectForUser(const std::string& plain) {
    DATA_BLOB in = blobOf(plain);
    DATA_BLOB out{};
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        throw std::runtime_error("CryptProtectData failed with error " + std::to_string(GetLastError()));
    }
    return takeBlob(out);
}

std::optional<std::string> unprotectForUser(const std::string& stored) {
    DATA_BLOB in = blobOf(stored);
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        return std::nullopt;
    }
    return takeBlob(out);
}

}  // namespace tarvo::plugins::detail
