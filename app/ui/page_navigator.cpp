/*
 * Closes all pushed pages from index 0 without a result, and tells whether a page is hidden.
 */
#include "ui/page_navigator.hpp"

namespace tarvo::ui {

void PageNavigator::closeAllAboveFirst() {
    if (depth() > 0) {
        closeFrom(0, std::nullopt);
    }
}

bool PageNavigator::isCovered(const QObject *controller) const {
    if (controller == nullptr) {
        return depth() > 0;
    }
    return !contains(controller) || !isTop(controller);
}

} // namespace tarvo::ui
