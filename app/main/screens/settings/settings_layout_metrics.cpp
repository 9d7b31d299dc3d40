#include "main/screens/settings/settings_layout_metrics.hpp"

#include <algorithm>

namespace tarvo::app {

SettingsLayoutMetrics SettingsLayoutMetrics::forHeight(std::optional<double> height) {
    const double t = height ? std::clamp((*height - 580.0) / 100.0, 0.0, 1.0) : 1.0;
    const auto size = [t](double base, double slope) { return base + slope * t; };
    SettingsLayoutMetrics m;
    m.t = t;
    m.pageTop = size(12, 15);
    m.headerGap = size(12, 5);
    m.accountPadding = size(14, 2);
    m.accountIconSize = size(38, 7);
    m.accountNameSize = size(18, 2);
    m.statusFontSize = size(11, 1);
    m.statusHorizontalPadding = size(9, 3);
    m.statusVerticalPadding = size(4, 2);
    m.accountDetailsGap = size(11, 6);
    m.membershipGap = size(10, 1);
    m.membershipHeight = size(58, 12);
    m.membershipIconSize = size(34, 10);
    m.membershipTitleSize = size(13, 3);
    m.membershipDetailSize = size(10, 2);
    m.membershipActionSize = size(12, 2);
    m.managedSectionGap = size(16, 3);
    m.accountSectionGap = size(16, 10);
    m.settingsRowHeight = size(52, 10);
    m.logoutRowHeight = size(52, 6);
    m.settingsIconSize = size(21, 3);
    m.metadataSize = size(11, 2);
    m.accountNameGap = size(12, 4);
    m.detailSeparatorHeight = size(28, 6);
    m.detailSeparatorGap = size(12, 4);
    m.summaryCaptionSize = size(10, 3);
    m.summaryValueSize = size(13, 2);
    m.summaryInline = t >= kInlineSummaryFrom;
    m.cardGap = size(16, 3);
    m.rowSideMargin = size(16, 2);
    m.rowLeadingGap = size(12, 3);
    m.glowDiameter = size(300, 90);
    m.bannerSideMargin = size(14, 2);
    m.crownSize = size(20, 6);
    m.bannerTextGap = size(11, 3);
    m.bannerLineGap = size(2, 1);
    m.bannerChevronSize = size(20, 4);
    m.rowVersionSize = size(12, 2);
    m.versionLineGap = size(7, 3);
    return m;
}

} // namespace tarvo::app
