/*
 * Holds the account's devices as a flat Qt list and gives the view texts, a colour and a picture
 * for each. None of these is stored: data works them out on request from the device, the
 * presentation and the current device's id. setDevices turns the held rows into a new list step by
 * step, and remove drops a single row. Each insertion, move or removal sits between Qt's begin and
 * end calls, so that attached views keep in step.
 */
#include "features/devices/device_list_model.hpp"

#include "features/devices/device_system.hpp"

#include "ui/app_text_context.hpp"

#include <QUrl>

#include <utility>

namespace tarvo::app {

using control::ControlDevice;

DeviceListModel::DeviceListModel(Presentation presentation, QObject *parent)
    : QAbstractListModel(parent), _presentation(std::move(presentation)) {}

int DeviceListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_devices.size());
}

QVariant DeviceListModel::data(const QModelIndex &index, int role) const {
    // checkIndex also refuses a row past the end and an index of another model, which keeps the
    // subscript below in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const ControlDevice &device = _devices[static_cast<std::size_t>(index.row())];
    const DeviceSystem system = DeviceSystem::fromPlatform(device.platform);
    const auto &t = _presentation.t;
    switch (role) {
    case deviceIdRole:
        return device.id;
    case nameRole:
        return deviceDisplayName(device, t);
    case systemTextRole: {
        const QString label = system.label();
        return label.isEmpty() ? t(QStringLiteral("device_unknown_system")) : label;
    }
    case currentRole:
        // An empty optional equals no id, so without a current device no row is marked.
        return _currentDeviceId == device.id;
    case lastSeenTextRole:
        return ui::afterLabel(t(QStringLiteral("device_last_seen")), deviceLastSeen(device, _presentation.zone, t));
    case tileColorRole:
        return system.tile().background;
    case tilePictureRole:
        return QUrl::fromLocalFile(_presentation.pictures.filePath(system.tile().picture));
    case removeTooltipRole:
        return t(QStringLiteral("device_remove")) + QStringLiteral(" · ") + deviceDisplayName(device, t);
    default:
        return {};
    }
}

QHash<int, QByteArray> DeviceListModel::roleNames() const {
    return {{deviceIdRole, "deviceId"},          {nameRole, "name"},
            {systemTextRole, "systemText"},      {currentRole, "current"},
            {lastSeenTextRole, "lastSeenText"},  {tileColorRole, "tileColor"},
            {tilePictureRole, "tilePicture"},    {removeTooltipRole, "removeTooltip"}};
}

const ControlDevice *DeviceListModel::find(const QString &id) const {
    // The pointer goes into the vector, so use it before the next setDevices or remove.
    const int row = _rowOf(id, 0);
    return row < 0 ? nullptr : &_devices[static_cast<std::size_t>(row)];
}

int DeviceListModel::_rowOf(const QString &id, int from) const {
    for (int row = from; row < rowCount(); ++row) {
        if (_devices[static_cast<std::size_t>(row)].id == id) {
            return row;
        }
    }
    return -1;
}

void DeviceListModel::setDevices(std::vector<ControlDevice> devices, std::optional<QString> currentDeviceId) {
    const bool currentChanged = currentDeviceId != _currentDeviceId;
    // Set before the rows change, because a view may read currentRole as soon as a row is
    // inserted.
    _currentDeviceId = std::move(currentDeviceId);
    // Row by row: the device due at `row` is moved up from further down, or inserted; what is
    // left below the last one is removed.
    for (int row = 0; row < static_cast<int>(devices.size()); ++row) {
        ControlDevice &wanted = devices[static_cast<std::size_t>(row)];
        // Rows above are settled, so the search starts here, and a repeated id gets a row of its
        // own. With A, B, C shown and C, A, D wanted, C moves up from row 2, A is then in place, D
        // is inserted at row 2, and B, pushed to row 3, is removed at the end.
        const int found = _rowOf(wanted.id, row);
        if (found < 0) {
            beginInsertRows({}, row, row);
            _devices.insert(_devices.begin() + row, std::move(wanted));
            endInsertRows();
            continue;
        }
        if (found != row) {
            beginMoveRows({}, found, found, {}, row);
            auto moved = std::move(_devices[static_cast<std::size_t>(found)]);
            _devices.erase(_devices.begin() + found);
            _devices.insert(_devices.begin() + row, std::move(moved));
            endMoveRows();
        }
        ControlDevice &shown = _devices[static_cast<std::size_t>(row)];
        // The current mark is kept outside the device, so a changed current id has to announce
        // kept rows that are otherwise equal.
        if (!(shown == wanted) || currentChanged) {
            shown = std::move(wanted);
            emit dataChanged(index(row), index(row));
        }
    }
    if (rowCount() > static_cast<int>(devices.size())) {
        beginRemoveRows({}, static_cast<int>(devices.size()), rowCount() - 1);
        _devices.resize(devices.size());
        endRemoveRows();
    }
}

void DeviceListModel::remove(const QString &id) {
    const int row = _rowOf(id, 0);
    if (row < 0) {
        return;
    }
    beginRemoveRows({}, row, row);
    _devices.erase(_devices.begin() + row);
    endRemoveRows();
}

void DeviceListModel::retranslate() {
    // An empty list has no valid range to announce: its last row would be -1.
    if (rowCount() > 0) {
        emit dataChanged(index(0), index(rowCount() - 1));
    }
}

} // namespace tarvo::app
