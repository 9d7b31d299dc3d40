#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace tarvo {

// Root of every error the application logic raises. Each class has a fixed type name and a text
// form that is never empty: logs, diagnostics and the shell's error mapping rely on both.
class AppException : public std::exception {
public:
    // A string literal naming the concrete error type ("ControlApiException").
    [[nodiscard]] virtual const char *typeName() const noexcept = 0;

    // The text form: the error's own text, or its type name when that text is empty.
    [[nodiscard]] QString text() const;

    [[nodiscard]] const char *what() const noexcept override;

protected:
    explicit AppException(QString text);

private:
    QString _text;
    QByteArray _utf8;
};

// A condition the code cannot continue from, named by a message code or message text
// ("subscription_required", "node_incomplete", or a text for the log).
class StateException : public AppException {
public:
    explicit StateException(QString message);
    [[nodiscard]] const char *typeName() const noexcept override { return "StateException"; }
    [[nodiscard]] const QString &message() const noexcept { return _message; }

private:
    QString _message;
};

// A caller passed a value that cannot be used; names the argument.
class ArgumentException : public AppException {
public:
    ArgumentException(QString argumentName, QString message);
    [[nodiscard]] const char *typeName() const noexcept override { return "ArgumentException"; }
    [[nodiscard]] const QString &argumentName() const noexcept { return _argumentName; }
    [[nodiscard]] const QString &message() const noexcept { return _message; }

private:
    QString _argumentName;
    QString _message;
};

// A text or value that does not have the expected form (a reader's format error).
class FormatException : public AppException {
public:
    explicit FormatException(QString message);
    [[nodiscard]] const char *typeName() const noexcept override { return "FormatException"; }
    [[nodiscard]] const QString &message() const noexcept { return _message; }

private:
    QString _message;
};

// A value of another type than the one required (a JSON text where an integer is required).
class TypeException : public FormatException {
public:
    explicit TypeException(QString message);
    [[nodiscard]] const char *typeName() const noexcept override { return "TypeException"; }
};

// A wait that ran out of its time limit.
class TimeoutException : public AppException {
public:
    explicit TimeoutException(QString message = QStringLiteral("operation timed out"));
    [[nodiscard]] const char *typeName() const noexcept override { return "TimeoutException"; }
};

// A wait that was ended because its operation was cancelled.
class OperationCancelledException : public AppException {
public:
    explicit OperationCancelledException(QString message = QStringLiteral("operation cancelled"));
    [[nodiscard]] const char *typeName() const noexcept override {
        return "OperationCancelledException";
    }
};

// A wait whose result can no longer arrive: everything that could have produced it is gone.
class BrokenPromiseException : public OperationCancelledException {
public:
    BrokenPromiseException();
    [[nodiscard]] const char *typeName() const noexcept override { return "BrokenPromiseException"; }
};

// The text form of any exception: an AppException's text, a standard exception's what(), or a
// fixed text for an unknown exception. Never empty.
[[nodiscard]] QString describeException(std::exception_ptr error);

} // namespace tarvo
