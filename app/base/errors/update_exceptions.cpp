/*
 * Composes the log texts of update failures, keeping code and message readable separately.
 */
#include "base/errors/update_exceptions.hpp"

#include <utility>

namespace tarvo {

ClientUpdateException::ClientUpdateException(QString code, QString message)
    : AppException(QStringLiteral("ClientUpdateException(") + code + QStringLiteral("): ") + message),
      _code(std::move(code)), _message(std::move(message)) {}

// The inherited text begins "ClientUpdateException(cancelled)", although typeName() gives
// "UpdateCancelledException".
UpdateCancelledException::UpdateCancelledException()
    : ClientUpdateException(QStringLiteral("cancelled"), QStringLiteral("更新下载已取消。")) {}

UpdateInstallException::UpdateInstallException(QString message)
    : AppException(message), _message(std::move(message)) {}

} // namespace tarvo
