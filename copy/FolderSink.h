#pragma once

// One target of a copy: the items of an image, as a fan-out hands them on
// (ChunkFanOut.h), become files under a folder, in the folders of their item
// paths, which are made as parents of files only (ItemPaths.h has the rules
// of the paths).

#include "copy/ChunkFanOut.h"
#include "copy/Verify.h"
#include "platform/FileWriteback.h"

#include <QFile>
#include <QHash>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

// How much of the data read may wait for one target: the reading runs that
// far ahead of the slowest target; the chunks are shared, so a few targets
// together hold about this much as well.
constexpr qsizetype CopyQueueLimit = qsizetype(16) << 20;

class TFolderSink final : public TFanOutSink {
public:
    // Raises for an empty Folder, which would be the system's root folder.
    // The files made are added to Files, when given, with their sizes and
    // the digests the producer took, and Files is told how much of each is
    // on the device.
    TFolderSink(const QString& Folder, TWrittenFiles* Files);
    // A file the stream stopped in is removed: the folder holds whole files
    // only.
    ~TFolderSink() override;

    // An item without a place (ItemTargetPath) gets no file, its data goes
    // nowhere.
    void BeginItem(const QString& Item) override;
    void Write(const QByteArray& Data) override;
    void EndItem(quint64 Digest) override;
    void Abandon() noexcept override;

private:
    void CreateParentFolders(const QString& folder);
    // Closes the file being written, which stays.
    void CloseFile() noexcept;

    const QString folder_; // ends in '/'
    TWrittenFiles* files_;
    QString canonicalFolder_;
    QString lastParentFolder_;
    platform::FileWriteback writeback_;
    // The files this copy created (device, inode), with their items.
    QHash<std::pair<quint64, quint64>, QString> written_;
    // The file being written: its item, the open file, its writeback and
    // its record.
    QString item_;
    std::unique_ptr<QFile> file_;
    std::optional<platform::FileWriteback::File> writingBack_;
    TWrittenFile* record_ = nullptr;
};
