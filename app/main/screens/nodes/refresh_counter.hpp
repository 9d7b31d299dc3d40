#pragma once

#include <QObject>

namespace tarvo::app {

// An observable integer that the shell increments after each change the open node pages show;
// every change makes them read the shell's values again.
class RefreshCounter : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    [[nodiscard]] int value() const { return _value; }
    void increment() { emit changed(++_value); }

signals:
    void changed(int value);

private:
    int _value = 0;
};

} // namespace tarvo::app
