#pragma once
// Secure storage plug-in: the application's per-user key-value store of texts.
//
// Channel "tarvo/secure_storage", standard method codec. Keys and values are UTF-8 texts.
//
// | method        | arguments                       | success reply                      |
// |---------------|---------------------------------|------------------------------------|
// | "read"        | map {"key": text}               | the stored text, or null if absent |
// | "write"       | map {"key": text, "value": text}| null, once the store is on disk    |
// | "delete"      | map {"key": text}               | null (also when the key is absent) |
// | "readAll"     | ignored                         | map text -> text, in stored order  |
// | "deleteAll"   | ignored                         | null                               |
// | "containsKey" | map {"key": text}               | bool                               |
// | other names   |                                 | not implemented                    |
//
// Errors: "arguments" when the arguments are not a map with the named texts (or a text is not
// UTF-8); "write_failed" when the store cannot be saved (the store then keeps its previous
// content); "storage_unavailable" for every known method when the store could not be opened
// (its folder is unknown or its file cannot be read), so no write is silently lost. Values
// never appear in an error or a log.
//
// The store is one JSON object in one file of the application-support folder
// (application_support_folder.hpp): on Windows protected for the user with the system's data
// protection ("secure_storage.dat"), elsewhere plain JSON with mode 0600 in a 0700 folder
// ("secure_storage.json"). Every change replaces the file atomically. A file that cannot be
// read back is moved aside (".corrupt-" and a UTC time stamp appended) and the store starts
// empty.

#include "tarvo/channel/channel_names.hpp"
#include "tarvo/channel/messenger.hpp"
#include "tarvo/channel/method_channel.hpp"
#include "tarvo_engine.h"

#include <filesystem>
#include <memory>
#include <string>

namespace tarvo::plugins {

class SecureStoragePlugin {
public:
    static constexpr const char* channelName = channel::kSecureStorageChannel;
    static constexpr const char* pluginName = "SecureStoragePlugin";

    // Loads the store kept in `folder` and answers the channel on `messenger`. When the store
    // cannot be opened (`folder` is not absolute, or its file cannot be read) the channel is
    // still answered, with the error "storage_unavailable".
    SecureStoragePlugin(channel::BinaryMessenger& messenger, std::filesystem::path folder);
    ~SecureStoragePlugin();
    SecureStoragePlugin(const SecureStoragePlugin&) = delete;
    SecureStoragePlugin& operator=(const SecureStoragePlugin&) = delete;

private:
    struct Store;
    void handle(const channel::MethodCall& call, channel::MethodResponder& responder);

    std::unique_ptr<Store> _store;  // null when the store could not be opened
    std::string _unavailable;       // then: why
    channel::MethodChannel _channel;  // last: its handler is removed before the store goes
};

}  // namespace tarvo::plugins

extern "C" {
// Installs the plug-in (plug-in name "SecureStoragePlugin") on the registrar's messenger, with
// the store in the application-support folder. The registrar's engine owns the plug-in and
// destroys it when it shuts down; registering again with the same registrar replaces it.
void TarvoSecureStoragePluginRegisterWithRegistrar(TarvoPluginRegistrarRef registrar);
}
