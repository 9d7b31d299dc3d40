#pragma once

// Release packages made at test time with the real zip tool: a small installation tree with every
// required entry, zipped with the options a case names.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tarvo::platforms::test {

// Runs `program` in `folder`; fails the test (and answers false) when it does not end with exit
// code 0.
bool runTool(const QString &program, const QStringList &arguments, const QString &folder = {});

// Writes `content` to `folder`/`path`, creating the folders on the way; with `executable` 0755.
void writeFile(const QString &folder, const QString &path, const QByteArray &content, bool executable = false);

// The required entries of a release (programs executable), one asset, a nested folder and a file
// whose name holds a backslash, in `folder`.
void writeReleaseTree(const QString &folder);

// The relative paths of the release tree's required files and its asset.
QStringList releaseTreeFiles();

// Zips everything in `folder` (recursively, folder entries included) into `archive`.
bool zipFolder(const QString &folder, const QString &archive, const QStringList &options = {});

// SHA-256 of a file as lower-case hexadecimal digits.
QString sha256OfFile(const QString &path);

// Replaces every occurrence of `from` by `to` (same length) in the file; answers how many.
int replaceInFile(const QString &path, const QByteArray &from, const QByteArray &to);

} // namespace tarvo::platforms::test
