/*
 * Drives the secure storage plug-in from the application's end of a local messenger pair and
 * checks both its answers and the files it leaves on disk. The fixture builds the plug-in over a
 * store folder that does not exist yet; call() returns the raw result, and success() also requires
 * that it succeeded. restartPlugin() puts a fresh instance on the same folder, so what is read
 * after it comes from disk and not from memory. The parameterised suites reuse the fixture for
 * damaged files, bad arguments and folders that cannot hold a store.
 */
#include "tarvo/plugins/secure_storage_plugin.hpp"

#include "data_protection.hpp"
#include "tarvo/channel/method_channel.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <utility>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace tarvo::plugins {
namespace {

using channel::MethodResult;
using channel::Value;
namespace fs = std::filesystem;

Value keyArgs(const std::string& key) {
    Value arguments;
    arguments.set("key", key);
    return arguments;
}

Value writeArgs(const std::string& key, const std::string& value) {
    Value arguments = keyArgs(key);
    arguments.set("value", value);
    return arguments;
}

std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeBytes(const fs::path& path, const std::string& bytes) {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before a plug-in reads it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<std::string> fileNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no specified order, so sorting is what lets tests compare the whole
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

class SecureStoragePluginTest : public testing::Test {
protected:
    // The application side's view: one call, its result.
    MethodResult call(const std::string& method, Value arguments = {}) {
        std::optional<MethodResult> result;
        // The callback writes to a local, so the answer has to come before this function returns.
        // If none has come, the expectation fails and channelMissing stands in, instead of an
        // empty optional being read.
        appChannel.invokeMethod(method, std::move(arguments), [&result](const MethodResult& r) { result = r; });
        EXPECT_TRUE(result.has_value()) << method << " was not answered at once";
        return result.value_or(MethodResult::channelMissing());
    }

    Value success(const std::string& method, Value arguments = {}) {
        const MethodResult result = call(method, std::move(arguments));
        // The streamed text is evaluated only when the expectation fails, so error() is not asked
        // of a successful result.
        EXPECT_TRUE(result.isSuccess()) << method << ": " << result.error().code << " " << result.error().message;
        return result.value();
    }

    void restartPlugin() {
        // The old instance goes first; assigning directly would build the new one while the old
        // still held the same messenger and folder.
        plugin.reset();
        plugin = std::make_unique<SecureStoragePlugin>(pair.host(), storeFolder);
    }

    fs::path storeFile() const { return storeFolder / detail::secureStoreFileName; }

    // The order of these members matters: each is built from those above it, and destruction runs
    // backwards, so the channel and the plug-in go before the messenger pair, and the temporary
    // folder goes last.
    test::TemporaryFolder temporary;
    // A user name outside ASCII, as on many Russian and Chinese systems.
    fs::path storeFolder = temporary.path() / fs::path(u8"Пользователь 用户") / "Tarvo";
    channel::LocalMessengerPair pair;
    std::unique_ptr<SecureStoragePlugin> plugin = std::make_unique<SecureStoragePlugin>(pair.host(), storeFolder);
    channel::MethodChannel appChannel{pair.app(), "tarvo/secure_storage"};
};

TEST_F(SecureStoragePluginTest, EmptyStoreAnswersEveryReadMethod) {
    EXPECT_EQ(success("read", keyArgs("missing")), Value());
    EXPECT_EQ(success("containsKey", keyArgs("missing")), Value(false));
    EXPECT_EQ(success("readAll"), Value(Value::Map{}));
    // Deleting an absent key is a success with a null answer, and it must not create the store
    // file either.
    EXPECT_EQ(success("delete", keyArgs("missing")), Value());
    EXPECT_FALSE(fs::exists(storeFile()));  // reading creates nothing
}

TEST_F(SecureStoragePluginTest, WriteReadDeleteAndReadAll) {
    success("write", writeArgs("control_access_token_v1", "token-1"));
    success("write", writeArgs("language", "russian"));
    success("write", writeArgs("control_access_token_v1", "token-2"));  // replaced in place

    EXPECT_EQ(success("read", keyArgs("control_access_token_v1")), Value("token-2"));
    EXPECT_EQ(success("containsKey", keyArgs("language")), Value(true));
    const Value all = success("readAll");
    ASSERT_TRUE(all.is<Value::Map>());
    // Three writes leave two entries: the second write to the token's key replaced its value
    // without adding a duplicate, and that key still comes first in the answer.
    ASSERT_EQ(all.as<Value::Map>().size(), 2u);
    EXPECT_EQ(all.as<Value::Map>()[0].first, Value("control_access_token_v1"));
    EXPECT_EQ(all.as<Value::Map>()[1].second, Value("russian"));

    EXPECT_EQ(success("delete", keyArgs("language")), Value());
    EXPECT_EQ(success("read", keyArgs("language")), Value());
    EXPECT_EQ(success("containsKey", keyArgs("language")), Value(false));

    success("deleteAll");
    EXPECT_EQ(success("readAll"), Value(Value::Map{}));
}

TEST_F(SecureStoragePluginTest, EntriesPersistAcrossANewPluginInstance) {
    success("write", writeArgs("ключ", "значение 已连接 🚀"));
    success("write", writeArgs("second", ""));
    success("write", writeArgs("third", "3"));
    success("delete", keyArgs("third"));

    restartPlugin();

    EXPECT_EQ(success("read", keyArgs("ключ")), Value("значение 已连接 🚀"));
    // An empty text is a stored value, distinct from the null Value() that a missing key gives.
    EXPECT_EQ(success("read", keyArgs("second")), Value(""));
    EXPECT_EQ(success("containsKey", keyArgs("third")), Value(false));
    ASSERT_EQ(success("readAll").as<Value::Map>().size(), 2u);

    // Restarting after deleteAll shows that the clearing reached the disk and not just the running
    // instance.
    success("deleteAll");
    restartPlugin();
    EXPECT_EQ(success("readAll"), Value(Value::Map{}));
}

TEST_F(SecureStoragePluginTest, ValuesAreNotStoredInTheClearOnWindows) {
    success("write", writeArgs("secret_key", "secret-value-123"));
    const std::string stored = readBytes(storeFile());
#if defined(_WIN32)
    EXPECT_EQ(stored.find("secret-value-123"), std::string::npos);
    EXPECT_EQ(stored.find("secret_key"), std::string::npos);
#else
    // Pins the exact form on disk: one compact JSON object without spaces or a final line break.
    EXPECT_EQ(stored, R"({"secret_key":"secret-value-123"})");
#endif
}

TEST_F(SecureStoragePluginTest, WriteReplacesTheFileAtomicallyAndLeavesNoTemporaryFile) {
    success("write", writeArgs("a", "1"));
    const std::string before = readBytes(storeFile());
    // A temporary file left by an interrupted earlier write is simply overwritten.
    writeBytes(fs::path(storeFile()).concat(".tmp"), "stale");

    success("write", writeArgs("b", "2"));

    EXPECT_NE(readBytes(storeFile()), before);
    // Comparing the full listing also catches a leftover .tmp file, which a check of the store
    // file alone would miss.
    EXPECT_EQ(fileNames(storeFolder), std::vector<std::string>{detail::secureStoreFileName});
}

#if !defined(_WIN32)
TEST_F(SecureStoragePluginTest, FileIsPrivateToTheUser) {
    fs::create_directories(storeFolder);
    // The folder is opened to everyone after the fixture has built its plug-in, so it is the write
    // that must narrow it to 0700, even though the folder already exists.
    fs::permissions(storeFolder, fs::perms::all);
    success("write", writeArgs("a", "1"));

    struct stat info {};
    ASSERT_EQ(::stat(storeFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(storeFolder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}
#endif

TEST_F(SecureStoragePluginTest, FailedSaveAnswersAnErrorAndKeepsThePreviousContent) {
    success("write", writeArgs("a", "1"));
    // The temporary file's place is taken by a folder, so the save cannot complete.
    fs::create_directory(fs::path(storeFile()).concat(".tmp"));

    const MethodResult result = call("write", writeArgs("a", "new-secret-value"));

    ASSERT_EQ(result.kind(), MethodResult::Kind::error);
    EXPECT_EQ(result.error().code, "write_failed");
    // Error messages may end up in logs, so the value that could not be saved must not be quoted
    // in them.
    EXPECT_EQ(result.error().message.find("new-secret-value"), std::string::npos);
    // This read asks the running instance, which must not go on answering with a value it failed
    // to save; the one after the restart asks the file.
    EXPECT_EQ(success("read", keyArgs("a")), Value("1"));
    restartPlugin();
    EXPECT_EQ(success("read", keyArgs("a")), Value("1"));
}

struct CorruptCase {
    const char* name;
    std::string text;  // the plain content, protected as the platform stores it
    // When false, the text is written as raw bytes, skipping protectForUser.
    bool protect;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CorruptCase; without it a failure would show the struct's raw bytes.
void PrintTo(const CorruptCase& c, std::ostream* os) {
    *os << c.name;
}

class SecureStorageCorruptFile : public SecureStoragePluginTest, public testing::WithParamInterface<CorruptCase> {};

TEST_P(SecureStorageCorruptFile, IsMovedAsideAndTheStoreStartsEmpty) {
    fs::create_directories(storeFolder);
    const CorruptCase& c = GetParam();
    // The fixture's plug-in was built before this file existed, so only the restart below makes a
    // plug-in meet the damaged content at start.
    writeBytes(storeFile(), c.protect ? detail::protectForUser(c.text) : c.text);

    testing::internal::CaptureStderr();
    restartPlugin();
    const std::string warning = testing::internal::GetCapturedStderr();

    EXPECT_EQ(success("readAll"), Value(Value::Map{}));
    const std::vector<std::string> names = fileNames(storeFolder);
    ASSERT_EQ(names.size(), 1u);
    // rfind with position 0 tests for a prefix: the name must begin with the store's file name and
    // ".corrupt-", while the rest is left open.
    EXPECT_EQ(names[0].rfind(std::string(detail::secureStoreFileName) + ".corrupt-", 0), 0u) << names[0];
    EXPECT_NE(warning.find("moved aside"), std::string::npos) << warning;
    EXPECT_EQ(warning.find("hunter2"), std::string::npos) << "the warning must not quote the file";

    // The store works again and the moved file is kept for inspection.
    success("write", writeArgs("k", "v"));
    restartPlugin();
    EXPECT_EQ(success("read", keyArgs("k")), Value("v"));
    // Two files: the one moved aside and the new store created by the write.
    EXPECT_EQ(fileNames(storeFolder).size(), 2u);
}

// Built in a function because preprocessor directives inside a macro's arguments are undefined
// behaviour, and one case depends on the platform.
std::vector<CorruptCase> corruptCases() {
    std::vector<CorruptCase> cases{{"not_json", "{\"password\": hunter2", true},
                                   {"not_an_object", "[\"hunter2\"]", true},
                                   {"non_text_value", "{\"a\": \"hunter2\", \"b\": 5}", true},
                                   {"empty_file", "", false}};
#if defined(_WIN32)
    // The JSON itself is valid, so the refusal has to come from the missing protection and not
    // from the parser.
    cases.push_back({"not_protected_for_this_user", "{\"a\": \"hunter2\"}", false});
#else
    // The byte 0xff never occurs in UTF-8. The hex escape ends at the backslash that follows; a
    // hex digit there would be taken into it.
    cases.push_back({"invalid_utf8", "{\"a\": \"hunter2\xff\"}", true});
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Contents, SecureStorageCorruptFile, testing::ValuesIn(corruptCases()),
                         [](const testing::TestParamInfo<CorruptCase>& p) { return std::string(p.param.name); });

struct BadArgumentsCase {
    const char* method;
    Value arguments;
};

void PrintTo(const BadArgumentsCase& c, std::ostream* os) {
    *os << c.method;
}

class SecureStorageBadArguments : public SecureStoragePluginTest,
                                  public testing::WithParamInterface<BadArgumentsCase> {};

TEST_P(SecureStorageBadArguments, AnswerTheArgumentsError) {
    const MethodResult result = call(GetParam().method, GetParam().arguments);
    ASSERT_EQ(result.kind(), MethodResult::Kind::error);
    EXPECT_EQ(result.error().code, "arguments");
    EXPECT_FALSE(result.error().message.empty());
    // No store exists at the start of each case, so a file here would mean that a refused call had
    // still saved something.
    EXPECT_FALSE(fs::exists(storeFile()));
}

// Takes a Value on both sides, so a case can pair a key with a number, which the text parameters
// of keyArgs and writeArgs rule out.
Value mapOf(Value key, Value value) {
    Value map;
    map.set(std::move(key), std::move(value));
    return map;
}

// The cases cover arguments that are null, a text or a list instead of a map, then absent or
// non-text entries, and last invalid UTF-8: 0xff is never valid, and 0xc3 opens a two-byte
// sequence that is cut short.
INSTANTIATE_TEST_SUITE_P(
    Calls, SecureStorageBadArguments,
    testing::Values(BadArgumentsCase{"read", Value()}, BadArgumentsCase{"read", Value("key")},
                    BadArgumentsCase{"read", mapOf("key", 5)}, BadArgumentsCase{"containsKey", mapOf("name", "a")},
                    BadArgumentsCase{"delete", Value(Value::List{Value("key")})},
                    BadArgumentsCase{"write", keyArgs("only a key")}, BadArgumentsCase{"write", mapOf("value", "v")},
                    BadArgumentsCase{"write", [] {
                                         Value arguments = keyArgs("k");
                                         arguments.set("value", 5);
                                         return arguments;
                                     }()},
                    BadArgumentsCase{"write", writeArgs("bad\xff", "v")},
                    BadArgumentsCase{"write", writeArgs("k", "bad\xc3")}));

struct UnavailableCase {
    const char* name;
    std::function<fs::path(const fs::path& folder)> prepare;  // answers the folder to give the plug-in
};

void PrintTo(const UnavailableCase& c, std::ostream* os) {
    *os << c.name;
}

class SecureStorageUnavailable : public SecureStoragePluginTest, public testing::WithParamInterface<UnavailableCase> {};

// The channel stays: every call fails clearly instead of a write being lost without a word.
TEST_P(SecureStorageUnavailable, AnswersEveryStoreMethodWithTheStorageError) {
    plugin.reset();
    testing::internal::CaptureStderr();
    // The warning is written during construction, so the capture has to start before this line.
    plugin = std::make_unique<SecureStoragePlugin>(pair.host(), GetParam().prepare(storeFolder));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot be opened"), std::string::npos);

    const std::pair<const char*, Value> calls[] = {
        {"read", keyArgs("a")},     {"write", writeArgs("a", "secret-value")}, {"delete", keyArgs("a")},
        {"readAll", {}},            {"deleteAll", {}},                         {"containsKey", keyArgs("a")},
    };
    for (const auto& [method, arguments] : calls) {
        const MethodResult result = call(method, arguments);
        ASSERT_EQ(result.kind(), MethodResult::Kind::error) << method;
        EXPECT_EQ(result.error().code, "storage_unavailable") << method;
        EXPECT_EQ(result.error().message.find("secret-value"), std::string::npos);
    }
    // An unknown method stays notImplemented even without a store, so the application can tell it
    // from a storage failure.
    EXPECT_EQ(call("noSuchMethod").kind(), MethodResult::Kind::notImplemented);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, SecureStorageUnavailable,
    testing::Values(
        // The file's place is taken by a folder, so it cannot be read.
        UnavailableCase{"FileCannotBeRead",
                        [](const fs::path& folder) {
                            // The inner folder makes the one in the file's place non-empty, so a
                            // plain remove cannot clear it away.
                            fs::create_directories(folder / detail::secureStoreFileName / "inside");
                            return folder;
                        }},
        // The support folder is unknown; a relative path would land wherever the host was started.
        UnavailableCase{"FolderUnknown", [](const fs::path&) { return fs::path(); }},
        UnavailableCase{"FolderRelative", [](const fs::path&) { return fs::path("Tarvo"); }}),
    [](const testing::TestParamInfo<UnavailableCase>& p) { return std::string(p.param.name); });

TEST_F(SecureStoragePluginTest, UnknownMethodIsNotImplemented) {
    EXPECT_EQ(call("readEverything").kind(), MethodResult::Kind::notImplemented);
}

}  // namespace
}  // namespace tarvo::plugins
