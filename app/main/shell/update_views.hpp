#pragma once

#include "base/async/future.hpp"
#include "domain/update/client_update_models.hpp"
#include "ui/modal_presenter.hpp"

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace tarvo::app {

// The controller of the update prompt's dialog: what it shows and how it may close.
class UpdatePrompt : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(UpdatePromptController)
    QML_UNCREATABLE("Made by the update flow.")
    Q_CLASSINFO("view", "qrc:/qt/qml/Tarvo/Screens/UpdatePromptDialog.qml")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString body READ body CONSTANT)
    // A mandatory update has no "Later" and ignores a tap outside, back and Escape.
    Q_PROPERTY(bool dismissible READ dismissible CONSTANT)
    Q_PROPERTY(QString laterText READ laterText CONSTANT)
    Q_PROPERTY(QString installText READ installText CONSTANT)

public:
    struct Content {
        QString title;
        QString body;
        bool mandatory = false;
        QString laterText;
        QString installText;
    };

    explicit UpdatePrompt(Content content, QObject *parent = nullptr) : QObject(parent), _content(std::move(content)) {}

    [[nodiscard]] QString title() const { return _content.title; }
    [[nodiscard]] QString body() const { return _content.body; }
    [[nodiscard]] bool dismissible() const { return !_content.mandatory; }
    [[nodiscard]] QString laterText() const { return _content.laterText; }
    [[nodiscard]] QString installText() const { return _content.installText; }

    // The view's buttons, and a tap outside, back or Escape (nothing on a mandatory prompt).
    Q_INVOKABLE void install() { emit answered(true); }
    Q_INVOKABLE void later() { emit answered(false); }
    Q_INVOKABLE void dismiss() {
        if (dismissible()) {
            emit answered(false);
        }
    }

signals:
    void answered(bool install);

private:
    Content _content;
};

// The controller of the download overlay: the version and how far the download has come.
class UpdateProgressOverlay : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(UpdateProgressOverlayController)
    QML_UNCREATABLE("Made by the update flow.")
    Q_CLASSINFO("view", "qrc:/qt/qml/Tarvo/Screens/UpdateProgressOverlay.qml")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    Q_PROPERTY(bool determinate READ determinate NOTIFY progressChanged)
    Q_PROPERTY(double fraction READ fraction NOTIFY progressChanged)
    // A whole percentage, or the downloading text while the size is not known.
    Q_PROPERTY(QString progressText READ progressText NOTIFY progressChanged)

public:
    UpdateProgressOverlay(QString title, QString versionText, QObject *parent = nullptr)
        : QObject(parent), _title(std::move(title)), _versionText(std::move(versionText)) {}

    [[nodiscard]] QString title() const { return _title; }
    [[nodiscard]] QString versionText() const { return _versionText; }
    [[nodiscard]] bool determinate() const { return _fraction.has_value(); }
    [[nodiscard]] double fraction() const { return _fraction.value_or(0.0); }
    [[nodiscard]] QString progressText() const;

    void setProgress(const std::optional<update::UpdateDownloadProgress> &progress);

signals:
    void progressChanged();

private:
    QString _title;
    QString _versionText;
    std::optional<double> _fraction;
};

// Where the update flow shows its dialogs and its overlay.
class UpdateViews {
public:
    virtual ~UpdateViews() = default;

    // True when the user chose to download and install.
    [[nodiscard]] virtual QCoro::Task<bool> prompt(UpdatePrompt &prompt) = 0;
    // True only for the confirming button.
    [[nodiscard]] virtual QCoro::Task<bool> confirm(ui::ConfirmationRequest request) = 0;
    // Shows the overlay over the whole window; settles when the overlay has gone by any means.
    [[nodiscard]] virtual async::Future<void> showOverlay(UpdateProgressOverlay &overlay) = 0;
    virtual void hideOverlay(UpdateProgressOverlay &overlay) = 0;
};

} // namespace tarvo::app
