/*
 * Turns download progress into the overlay's text and change signal.
 */
#include "main/shell/update_views.hpp"

#include <cmath>

namespace tarvo::app {

QString UpdateProgressOverlay::progressText() const {
    // A fraction of 0.456 becomes 45.6, rounds to 46 and shows 46%.
    return _fraction ? QString::number(std::lround(*_fraction * 100)) + u'%' : _title;
}

void UpdateProgressOverlay::setProgress(const std::optional<update::UpdateDownloadProgress> &progress) {
    const std::optional<double> fraction = progress ? progress->fraction() : std::nullopt;
    // Equal fractions emit nothing.
    if (fraction != _fraction) {
        _fraction = fraction;
        emit progressChanged();
    }
}

} // namespace tarvo::app
