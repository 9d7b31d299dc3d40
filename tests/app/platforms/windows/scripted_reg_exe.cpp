/*
 * Answers reg.exe command lines from an in-memory map of registry keys. run() records the argument
 * list and passes it to answer(), which picks a query, an add or one of two deletes by the number
 * of arguments and their fixed switches, and fails anything else as invalid syntax. The tests' own
 * set() and get() work on the same map, so either side sees the other's changes at once.
 */
#include "scripted_reg_exe.hpp"

#include <stdexcept>

namespace tarvo::testing {
namespace {

using platforms::ProcessResult;

ProcessResult exited(int code, QString output = {}, QString error = {}) {
    ProcessResult result;
    result.exitCode = code;
    result.standardOutput = std::move(output);
    result.standardError = std::move(error);
    return result;
}

ProcessResult notFound() {
    return exited(1, {}, QStringLiteral("ERROR: The system was unable to find the specified registry key or value.\r\n"));
}

// reg.exe stores a REG_DWORD as a number and prints it in hexadecimal.
QString stored(const QString &type, const QString &data) {
    if (type != u"REG_DWORD") {
        return data;
    }
    // Prefixed data is read as hexadecimal, the rest as decimal: "10" becomes "0xa", and "0xa"
    // stays "0xa", so storing a value again changes nothing.
    bool ok = false;
    const uint number = data.startsWith(QStringLiteral("0x")) ? data.mid(2).toUInt(&ok, 16) : data.toUInt(&ok, 10);
    if (!ok) {
        throw std::invalid_argument("bad REG_DWORD data");
    }
    return QStringLiteral("0x") + QString::number(number, 16);
}

} // namespace

void ScriptedRegExe::set(const QString &key, const QString &name, StoredValue value) {
    _keys[key][name] = StoredValue{value.type, stored(value.type, value.data)};
}

std::optional<StoredValue> ScriptedRegExe::get(const QString &key, const QString &name) const {
    const auto values = _keys.find(key);
    if (values == _keys.end()) {
        return std::nullopt;
    }
    const auto value = values->second.find(name);
    return value == values->second.end() ? std::nullopt : std::optional<StoredValue>(value->second);
}

const ScriptedRegExe::Key &ScriptedRegExe::key(const QString &key) const {
    // A static empty key gives an unknown name something to refer to without creating that key in
    // the map.
    static const Key empty;
    const auto values = _keys.find(key);
    return values == _keys.end() ? empty : values->second;
}

ProcessResult ScriptedRegExe::answer(const QStringList &a) {
    if (a.size() == 4 && a[0] == u"query" && a[2] == u"/v") {
        const auto value = get(a[1], a[3]);
        if (!value) {
            return notFound();
        }
        return exited(0, QStringLiteral("\r\n%1\r\n    %2    %3    %4\r\n\r\n").arg(a[1], a[3], value->type, value->data));
    }
    if (a.size() == 9 && a[0] == u"add" && a[2] == u"/v" && a[4] == u"/t" && a[6] == u"/d" && a[8] == u"/f") {
        // Tested before set(), so a refused write leaves the old value in place.
        if (_failingWrites.count(a[3]) != 0) {
            return exited(1, {}, QStringLiteral("ERROR: Access is denied.\r\n"));
        }
        set(a[1], a[3], StoredValue{a[5], a[7]});
        // The value is already stored here, so the hook can replace it before the caller learns
        // that its write succeeded.
        if (_afterWrite) {
            _afterWrite(a[1], a[3]);
        }
        return exited(0, QStringLiteral("The operation completed successfully.\r\n"));
    }
    if (a.size() == 5 && a[0] == u"delete" && a[2] == u"/v" && a[4] == u"/f") {
        const auto values = _keys.find(a[1]);
        // The key stays even when its last value goes; the delete without "/v" is what removes it.
        if (values == _keys.end() || values->second.erase(a[3]) == 0) {
            return notFound();
        }
        return exited(0, QStringLiteral("The operation completed successfully.\r\n"));
    }
    if (a.size() == 3 && a[0] == u"delete" && a[2] == u"/f") {
        return _keys.erase(a[1]) == 0 ? notFound() : exited(0, QStringLiteral("The operation completed successfully.\r\n"));
    }
    return exited(1, {}, QStringLiteral("ERROR: Invalid syntax.\r\n"));
}

QCoro::Task<ProcessResult> ScriptedRegExe::run(platforms::ProcessCommand command, platforms::RunOptions) {
    if (command.program != kRegExePath) {
        throw platforms::ProcessException(command.program, QStringLiteral("not reg.exe"));
    }
    _runs.push_back(command.arguments);
    co_return answer(command.arguments);
}

QCoro::Task<std::unique_ptr<platforms::ChildProcess>> ScriptedRegExe::start(platforms::ProcessCommand command,
                                                                           platforms::OutputHandler) {
    throw platforms::ProcessException(command.program, QStringLiteral("reg.exe is only run"));
    // Not reached, but co_return makes this function a coroutine, so the exception is held in the
    // task and raised when it is awaited.
    co_return std::unique_ptr<platforms::ChildProcess>();
}

} // namespace tarvo::testing
