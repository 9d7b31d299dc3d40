#pragma once

#include "base/errors/app_exception.hpp"

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace tarvo::platforms {

// The per-user secure key-value store of texts. Reading a key never written gives none; writing
// replaces the value; deleting an absent key is no failure. Operations are carried out one after
// another in the order they were asked for.
class SecureStore {
public:
    virtual ~SecureStore() = default;
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    [[nodiscard]] virtual QCoro::Task<void> write(QString key, QString value) = 0;
    [[nodiscard]] virtual QCoro::Task<void> remove(QString key) = 0;
};

// The store could not carry out an operation (it is missing, or could not save). The code is
// the store's own ("write_failed", "channel_missing"); values never appear in it.
class SecureStoreException : public AppException {
public:
    SecureStoreException(QString code, QString message);
    [[nodiscard]] const char *typeName() const noexcept override { return "SecureStoreException"; }
    [[nodiscard]] const QString &code() const noexcept { return _code; }

private:
    QString _code;
};

} // namespace tarvo::platforms
