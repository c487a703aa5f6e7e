#pragma once

// Small file and error helpers the suites share.

#include "platform/Error.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>
#include <functional>

// The message of the error `action` raises; empty when it raises none.
inline QString ErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const platform::Error& error) {
        return error.message();
    }
    return {};
}

// Writes `content` to `path`, making the missing folders; throws when it cannot.
inline void WriteFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        throw platform::Error(QStringLiteral("cannot write %1").arg(path));
}

// The whole content of `path`; empty when it cannot be read.
// Bytes that differ from one 4 KiB block to the next, so that a block
// written in the wrong place shows.
inline QByteArray PatternBytes(qsizetype size)
{
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + i / 4096);
    return bytes;
}

inline QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below `root`, by relative path, with the digest of its content.
inline QMap<QString, QByteArray> FileTree(const QString& root)
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        tree.insert(QDir(root).relativeFilePath(path),
            QCryptographicHash::hash(ReadFile(path), QCryptographicHash::Sha256).toHex());
    }
    return tree;
}
