#pragma once

// Folder trees as maps for tests: written out, read back, compared whole; and the
// publishing tool that packs them.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QtGlobal>

using Tree = QMap<QString, QByteArray>;  // relative path -> content; folders end in '/'

// Writes every file and folder of `tree` under `root`.
bool writeTree(const QString &root, const Tree &tree);
// Everything under `root`, hidden files included.
Tree readTree(const QString &root);
// Deterministic bytes that deflate cannot shrink.
QByteArray noise(int size, quint32 seed);
// The lumora-publish program of this build.
QString publishProgram();
