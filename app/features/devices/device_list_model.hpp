#pragma once

#include <QAbstractListModel>
#include <QDir>
#include <QTimeZone>
#include <QtQml/qqmlregistration.h>

#include "features/devices/device_list.hpp"

#include <optional>
#include <vector>

namespace tarvo::app {

// The rows of the device list as the view shows them. A new list changes the rows one by one
// (moved, inserted, removed, changed), so a refresh never rebuilds the rows that stay.
class DeviceListModel final : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The rows of the device page.")

public:
    enum Role {
        deviceIdRole = Qt::UserRole + 1,
        nameRole,
        systemTextRole, // the system's label, else "device_unknown_system"
        currentRole,    // this computer's device
        lastSeenTextRole,
        tileColorRole,
        tilePictureRole, // a file URL in the asset folder
        removeTooltipRole,
    };

    struct Presentation {
        DeviceTextLookup t;
        QTimeZone zone;
        QDir pictures; // the asset folder's "device_platforms"
    };

    explicit DeviceListModel(Presentation presentation, QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] const std::vector<control::ControlDevice> &devices() const noexcept { return _devices; }
    [[nodiscard]] const std::optional<QString> &currentDeviceId() const noexcept { return _currentDeviceId; }
    [[nodiscard]] const control::ControlDevice *find(const QString &id) const;

    void setDevices(std::vector<control::ControlDevice> devices, std::optional<QString> currentDeviceId);
    void remove(const QString &id);
    // Every row's texts again (the interface language changed).
    void retranslate();

private:
    [[nodiscard]] int _rowOf(const QString &id, int from) const;

    Presentation _presentation;
    std::vector<control::ControlDevice> _devices;
    std::optional<QString> _currentDeviceId;
};

} // namespace tarvo::app
