/*
 * Gives the application's exceptions one shared text, kept both as a QString and as UTF-8, and
 * turns a captured exception into text for logs. Each derived constructor composes its text and
 * hands it to AppException; describeException later reads it back through text().
 */
#include "base/errors/app_exception.hpp"

#include <utility>

namespace tarvo {

// `_utf8` is made from the member, since the parameter is already moved from, so `_text` must stay
// declared first. Keeping the bytes gives what() a pointer that lasts as long as the exception.
AppException::AppException(QString text) : _text(std::move(text)), _utf8(_text.toUtf8()) {}

QString AppException::text() const {
    return _text.isEmpty() ? QString::fromLatin1(typeName()) : _text;
}

const char *AppException::what() const noexcept {
    return _utf8.isEmpty() ? typeName() : _utf8.constData();
}

StateException::StateException(QString message) : AppException(message), _message(std::move(message)) {}

ArgumentException::ArgumentException(QString argumentName, QString message)
    : AppException(QStringLiteral("Invalid argument (%1): %2").arg(argumentName, message)),
      _argumentName(std::move(argumentName)), _message(std::move(message)) {}

FormatException::FormatException(QString message)
    : AppException(message), _message(std::move(message)) {}

TypeException::TypeException(QString message) : FormatException(std::move(message)) {}

TimeoutException::TimeoutException(QString message) : AppException(std::move(message)) {}

OperationCancelledException::OperationCancelledException(QString message)
    : AppException(std::move(message)) {}

BrokenPromiseException::BrokenPromiseException()
    : OperationCancelledException(QStringLiteral("the result can no longer arrive: its producer is gone")) {}

QString describeException(std::exception_ptr error) {
    if (!error) {
        return QStringLiteral("unknown error");
    }
    try {
        // Rethrowing recovers the concrete type. AppException must be caught before
        // std::exception, its base, or that handler would take it.
        std::rethrow_exception(error);
    } catch (const AppException &e) {
        return e.text();
    } catch (const std::exception &e) {
        const QString text = QString::fromUtf8(e.what());
        return text.isEmpty() ? QStringLiteral("std::exception") : text;
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace tarvo
