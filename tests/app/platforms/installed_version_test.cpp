// The Linux stand-in of the host program's version resource: the version file beside it.
#include "platforms/package/installed_version.hpp"

#include "base/errors/app_exception.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tarvo::platforms {
namespace {

TEST(ProductVersionFile, ReadsTheTrimmedVersionAndFailsWhenThereIsNone) {
    // The second member is the expected text, or nullopt where the call must throw; a missing
    // first member means that no file is written. The text " \n" trims to nothing, so a blank file
    // must fail just as an absent one does.
    const std::vector<std::pair<std::optional<QByteArray>, std::optional<QString>>> cases = {
        {QByteArray("1.5.3+67\n"), QStringLiteral("1.5.3+67")},
        {QByteArray("  1.5.4+68 \r\n"), QStringLiteral("1.5.4+68")},
        {QByteArray(" \n"), std::nullopt},
        {std::nullopt, std::nullopt}, // no file
    };
    for (const auto &[content, version] : cases) {
        // Each case gets a new folder, so a file written for one case cannot be found by the next.
        QTemporaryDir folder;
        if (content) {
            QFile file(QDir(folder.path()).filePath(QStringLiteral("Tarvo.version")));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*content);
        }
        if (version) {
            EXPECT_EQ(productVersionFileIn(folder.path()), *version);
        } else {
            EXPECT_THROW((void)productVersionFileIn(folder.path()), StateException);
        }
    }
}

} // namespace
} // namespace tarvo::platforms
