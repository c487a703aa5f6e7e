#pragma once

#include "platform/Privileged.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

// What one run of the partitioning command gave.
struct TScriptRun {
    bool Succeeded = false; // its output held the phrase looked for
    QString Refusal; // why it was not run at all (no authorisation); empty when it ran
    QByteArray Output;
};

// Runs the partitioning command (`PartitionCommand /s <file>`, with the
// console runner) on a script of Lines in a fresh temporary file, which is
// deleted on every way out once its name exists, with the system's rights:
// directly for root, else through pkexec, whose authorisation dialog is the
// only thing the user is asked. Succeeded when the command's output held
// Phrase (lower case). BeforeRun (when given) is called once the script is
// saved; ProcessMessages runs while the command does. Errors in making or
// saving the script escape as platform::Error.
TScriptRun RunPartitionScript(const QStringList& Lines, const QByteArray& Phrase,
    const std::function<void()>& ProcessMessages, const QString& PartitionCommand,
    const platform::Privileges& Privileges, const std::function<void()>& BeforeRun = {});
