/*
 * Answers the secure-storage channel's method calls from an in-memory copy of the store file. The
 * file is loaded once, at construction; reads then use memory alone, while changes are made on a
 * copy that is saved first and adopted afterwards. When the store cannot be opened, the plug-in
 * still registers its handler and answers the store's methods with an error that carries the
 * reason.
 */
#include "tarvo/plugins/secure_storage_plugin.hpp"

#include "plugin_registration.hpp"
#include "secure_store_file.hpp"
#include "tarvo/plugins/application_support_folder.hpp"

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

namespace tarvo::plugins {
namespace {

using channel::MethodCall;
using channel::MethodResponder;
using channel::Value;

// Null stands for both a missing argument and one that is not text. The pointer refers into the
// arguments, so it is valid only as long as they are.
const std::string* textArgument(const Value& arguments, const char* name) {
    const Value* value = arguments.find(name);
    return value != nullptr ? value->getIf<std::string>() : nullptr;
}

// The methods the channel knows; only these get "storage_unavailable" from a store that could
// not be opened.
bool isStoreMethod(const std::string& method) {
    for (const char* known : {"read", "write", "delete", "readAll", "deleteAll", "containsKey"}) {
        if (method == known) {
            return true;
        }
    }
    return false;
}

}  // namespace

struct SecureStoragePlugin::Store {
    explicit Store(std::filesystem::path folder) : file(std::move(folder)), entries(file.load()) {}

    // Saves `changed` and adopts it only once it is on disk, so memory never runs ahead of the file.
    void commit(nlohmann::ordered_json changed) {
        file.save(changed);
        entries = std::move(changed);
    }

    // Must stay declared before the entries: members are initialised in declaration order, and the
    // entries are loaded through this one.
    detail::SecureStoreFile file;
    nlohmann::ordered_json entries;
};

SecureStoragePlugin::SecureStoragePlugin(channel::BinaryMessenger& messenger, std::filesystem::path folder)
    : _channel(messenger, channelName) {
    // An empty path is not absolute either, so the registration's unknown folder ends here instead
    // of becoming a file in the working directory.
    if (!folder.is_absolute()) {
        _unavailable = "the application-support folder is unknown";
    } else {
        // Opening the store loads the file, which throws when the file exists but cannot be opened
        // or read.
        try {
            _store = std::make_unique<Store>(std::move(folder));
        } catch (const std::exception& e) {
            _unavailable = e.what();
        }
    }
    if (!_store) {
        std::fprintf(stderr, "tarvo secure storage: the store cannot be opened (%s); every call will fail\n",
                     _unavailable.c_str());
        std::fflush(stderr);
    }
    // Set last, so the handler finds the store or the reason for its absence already decided.
    _channel.setMethodCallHandler(
        [this](const MethodCall& call, std::shared_ptr<MethodResponder> responder) { handle(call, *responder); });
}

SecureStoragePlugin::~SecureStoragePlugin() = default;

void SecureStoragePlugin::handle(const MethodCall& call, MethodResponder& responder) {
    if (!_store) {
        if (isStoreMethod(call.method)) {
            responder.error("storage_unavailable", "The secure store cannot be opened: " + _unavailable + ".");
        } else {
            responder.notImplemented();
        }
        return;
    }
    nlohmann::ordered_json& entries = _store->entries;
    const std::string* key = textArgument(call.arguments, "key");
    // Sends the error reply itself, so a caller that gets false must not answer again.
    const auto needKey = [&] {
        if (key == nullptr) {
            responder.error("arguments", "Expected a map with the text \"key\".");
        }
        return key != nullptr;
    };
    // Sends exactly one reply for the change. The std::invalid_argument handler has to come first,
    // because the general handler below would catch that type too and report bad text as a failed
    // write.
    const auto save = [&](nlohmann::ordered_json changed) {
        try {
            _store->commit(std::move(changed));
            responder.success();
        } catch (const std::invalid_argument&) {
            responder.error("arguments", "Keys and values must be UTF-8 text.");
        } catch (const std::exception& e) {
            responder.error("write_failed", std::string("Could not save the secure store: ") + e.what());
        }
    };

    if (call.method == "read") {
        if (needKey()) {
            const auto it = entries.find(*key);
            // A missing key is a success with an empty value, not an error. The conversion to text
            // cannot meet another type, since loading rejects files with other values and "write"
            // stores only texts.
            responder.success(it == entries.end() ? Value() : Value(it->get<std::string>()));
        }
    } else if (call.method == "containsKey") {
        if (needKey()) {
            responder.success(Value(entries.contains(*key)));
        }
    } else if (call.method == "write") {
        const std::string* value = textArgument(call.arguments, "value");
        if (key == nullptr || value == nullptr) {
            responder.error("arguments", "Expected a map with the texts \"key\" and \"value\".");
            return;
        }
        // Works on a copy so that a failed save leaves the entries as they were.
        nlohmann::ordered_json changed = entries;
        changed[*key] = *value;
        save(std::move(changed));
    } else if (call.method == "delete") {
        if (!needKey()) {
            return;
        }
        // Deleting an absent key succeeds without rewriting the file.
        if (!entries.contains(*key)) {
            responder.success();
            return;
        }
        nlohmann::ordered_json changed = entries;
        changed.erase(*key);
        save(std::move(changed));
    } else if (call.method == "readAll") {
        // The entries keep insertion order, so the map lists keys as they were first written;
        // overwriting a value does not move its key.
        Value all{Value::Map{}};
        for (const auto& item : entries.items()) {
            all.as<Value::Map>().emplace_back(Value(item.key()), Value(item.value().get<std::string>()));
        }
        responder.success(std::move(all));
    } else if (call.method == "deleteAll") {
        // Saves an empty object rather than removing the file, so the next load finds a valid
        // store with no entries.
        save(nlohmann::ordered_json::object());
    } else {
        responder.notImplemented();
    }
}

}  // namespace tarvo::plugins

void TarvoSecureStoragePluginRegisterWithRegistrar(TarvoPluginRegistrarRef registrar) {
    using tarvo::plugins::SecureStoragePlugin;
    tarvo::plugins::detail::registerPlugin<SecureStoragePlugin>(
        registrar, SecureStoragePlugin::pluginName, [](tarvo::channel::BinaryMessenger& messenger) {
            // An unknown folder leaves the path empty: the plug-in then answers every call with
            // the storage error rather than vanish.
            std::filesystem::path folder;
            // Caught here because an exception leaving this function would make registerPlugin
            // give up on the plug-in.
            try {
                folder = tarvo::plugins::applicationSupportFolder();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "tarvo secure storage: %s\n", e.what());
            }
            return std::make_unique<SecureStoragePlugin>(messenger, std::move(folder));
        });
}
