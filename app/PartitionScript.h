#pragma once

#include "platform/Privileged.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

// What one run of the partitioning command gave.
struct TScriptRun {
    bool Succeeded = false; // its output held "successfully assigned"
    QString Refusal; // why it was not run at all (no authorisation); empty when it ran
    QByteArray Output;
};

// A script for the partitioning command in a fresh temporary file, deleted
// with the object.
class TPartitionScript {
public:
    // Saves Lines (see SaveScript). Throws platform::Error naming the file and
    // the reason when no file can be made or written; nothing is left behind.
    explicit TPartitionScript(const QStringList& Lines);
    ~TPartitionScript();
    TPartitionScript(const TPartitionScript&) = delete;
    TPartitionScript& operator=(const TPartitionScript&) = delete;

    QString FileName() const { return FFileName; }

    // Runs `PartitionCommand /s <file>` with the console runner and the
    // system's rights: directly for root, else through pkexec, whose
    // authorisation dialog is the only thing the user is asked.
    TScriptRun Run(const QString& PartitionCommand, const platform::Privileges& Privileges,
        const std::function<void()>& ProcessMessages) const;

private:
    QString FFileName;
};
