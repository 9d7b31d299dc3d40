#pragma once
// Golden files: the expected output of the configuration writer, under the "golden" folder beside
// these tests. Run a test with TARVO_UPDATE_GOLDEN=1 to write the files anew from the output.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <string>

namespace tarvo::testing {

inline QString goldenPath(const QString &name) {
    return QStringLiteral(TARVO_GOLDEN_DIR "/") + name + QStringLiteral(".json");
}

// Compares `actual` with the golden file's text (which ends with one line feed).
inline void expectGolden(const QString &name, const std::string &actual) {
    QFile file(goldenPath(name));
    if (qEnvironmentVariableIsSet("TARVO_UPDATE_GOLDEN")) {
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(actual) + '\n');
        return;
    }
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "missing golden file " << goldenPath(name).toStdString();
    EXPECT_EQ(file.readAll().toStdString(), actual + '\n') << "golden file " << name.toStdString();
}

} // namespace tarvo::testing
