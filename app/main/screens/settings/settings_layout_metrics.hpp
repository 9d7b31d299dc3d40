#pragma once

#include <QMetaType>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tarvo::app {

// The sizes of the account screen, made from the height available to it. One number t grows from
// 0 at a height of 580 to 1 at 680 (and for an unbounded height); every size is base + slope × t.
// The only discrete change is the arrangement of the account card's caption and value cells,
// side by side from t = 0.5 on.
struct SettingsLayoutMetrics {
    Q_GADGET
    QML_VALUE_TYPE(settingsLayoutMetrics)
    Q_PROPERTY(double t MEMBER t CONSTANT)
    Q_PROPERTY(double pageTop MEMBER pageTop CONSTANT)
    Q_PROPERTY(double headerGap MEMBER headerGap CONSTANT)
    Q_PROPERTY(double accountPadding MEMBER accountPadding CONSTANT)
    Q_PROPERTY(double accountIconSize MEMBER accountIconSize CONSTANT)
    Q_PROPERTY(double accountNameSize MEMBER accountNameSize CONSTANT)
    Q_PROPERTY(double statusFontSize MEMBER statusFontSize CONSTANT)
    Q_PROPERTY(double statusHorizontalPadding MEMBER statusHorizontalPadding CONSTANT)
    Q_PROPERTY(double statusVerticalPadding MEMBER statusVerticalPadding CONSTANT)
    Q_PROPERTY(double accountDetailsGap MEMBER accountDetailsGap CONSTANT)
    Q_PROPERTY(double membershipGap MEMBER membershipGap CONSTANT)
    Q_PROPERTY(double membershipHeight MEMBER membershipHeight CONSTANT)
    Q_PROPERTY(double membershipIconSize MEMBER membershipIconSize CONSTANT)
    Q_PROPERTY(double membershipTitleSize MEMBER membershipTitleSize CONSTANT)
    Q_PROPERTY(double membershipDetailSize MEMBER membershipDetailSize CONSTANT)
    Q_PROPERTY(double membershipActionSize MEMBER membershipActionSize CONSTANT)
    Q_PROPERTY(double managedSectionGap MEMBER managedSectionGap CONSTANT)
    Q_PROPERTY(double accountSectionGap MEMBER accountSectionGap CONSTANT)
    Q_PROPERTY(double settingsRowHeight MEMBER settingsRowHeight CONSTANT)
    Q_PROPERTY(double logoutRowHeight MEMBER logoutRowHeight CONSTANT)
    Q_PROPERTY(double settingsIconSize MEMBER settingsIconSize CONSTANT)
    Q_PROPERTY(double metadataSize MEMBER metadataSize CONSTANT)
    Q_PROPERTY(double accountNameGap MEMBER accountNameGap CONSTANT)
    Q_PROPERTY(double detailSeparatorHeight MEMBER detailSeparatorHeight CONSTANT)
    Q_PROPERTY(double detailSeparatorGap MEMBER detailSeparatorGap CONSTANT)
    Q_PROPERTY(double summaryCaptionSize MEMBER summaryCaptionSize CONSTANT)
    Q_PROPERTY(double summaryValueSize MEMBER summaryValueSize CONSTANT)
    Q_PROPERTY(bool summaryInline MEMBER summaryInline CONSTANT)
    Q_PROPERTY(double cardGap MEMBER cardGap CONSTANT)
    Q_PROPERTY(double rowSideMargin MEMBER rowSideMargin CONSTANT)
    Q_PROPERTY(double rowLeadingGap MEMBER rowLeadingGap CONSTANT)
    Q_PROPERTY(double glowDiameter MEMBER glowDiameter CONSTANT)
    Q_PROPERTY(double bannerSideMargin MEMBER bannerSideMargin CONSTANT)
    Q_PROPERTY(double crownSize MEMBER crownSize CONSTANT)
    Q_PROPERTY(double bannerTextGap MEMBER bannerTextGap CONSTANT)
    Q_PROPERTY(double bannerLineGap MEMBER bannerLineGap CONSTANT)
    Q_PROPERTY(double bannerChevronSize MEMBER bannerChevronSize CONSTANT)
    Q_PROPERTY(double rowVersionSize MEMBER rowVersionSize CONSTANT)
    Q_PROPERTY(double versionLineGap MEMBER versionLineGap CONSTANT)

public:
    // Below this t the account card's cells stack their caption above the value.
    static constexpr double kInlineSummaryFrom = 0.5;

    // `height` none: unbounded.
    [[nodiscard]] static SettingsLayoutMetrics forHeight(std::optional<double> height);

    double t = 1;
    double pageTop = 0;
    double headerGap = 0;
    double accountPadding = 0; // also the font size of row labels and of the language name
    double accountIconSize = 0;
    double accountNameSize = 0;
    double statusFontSize = 0;
    double statusHorizontalPadding = 0;
    double statusVerticalPadding = 0;
    double accountDetailsGap = 0;
    double membershipGap = 0;
    double membershipHeight = 0;
    double membershipIconSize = 0;
    double membershipTitleSize = 0;
    double membershipDetailSize = 0;
    double membershipActionSize = 0; // also the font size of section captions
    double managedSectionGap = 0;
    double accountSectionGap = 0;
    double settingsRowHeight = 0;
    double logoutRowHeight = 0;
    double settingsIconSize = 0;
    double metadataSize = 0;
    // The account card's further sizes.
    double accountNameGap = 0;
    double detailSeparatorHeight = 0;
    double detailSeparatorGap = 0;
    double summaryCaptionSize = 0;
    double summaryValueSize = 0;
    bool summaryInline = true;
    // Under the account or signed-out card.
    double cardGap = 0;
    // Rows of a group.
    double rowSideMargin = 0;
    double rowLeadingGap = 0;
    double glowDiameter = 0;
    // The membership banner.
    double bannerSideMargin = 0;
    double crownSize = 0;
    double bannerTextGap = 0;
    double bannerLineGap = 0;
    double bannerChevronSize = 0;
    // The update row's version and the gap above the version line.
    double rowVersionSize = 0;
    double versionLineGap = 0;
};

} // namespace tarvo::app

Q_DECLARE_METATYPE(tarvo::app::SettingsLayoutMetrics)
