#pragma once

// The extract callbacks of the binding: each extraction makes one for itself,
// of the class for its kind of output, which holds what the extraction
// gathers and is gone when it returns. The library is handed the archive
// (T7zInArchive answers IArchiveExtractCallback), which passes each of its
// calls on to the extract callback under way.

#include "copy/SevenZipInArchive.h"
#include "copy/Verify.h"
#include "platform/FileWriteback.h"

#include <QHash>
#include <QIODevice>
#include <QString>
#include <QVector>
#include <cstdint>
#include <exception>
#include <utility>

// One call into the library (an open or an extraction): keeps the first
// failure raised in the callbacks the library made meanwhile.
class T7zLibraryCall {
public:
    // Inside a catch block: keeps the exception being handled, and answers
    // E_ABORT, which stops the library.
    HRESULT Failed() noexcept;
    // Keeps Error unless a failure is kept already.
    void Keep(std::exception_ptr Error) noexcept;
    // After the library has answered Result: a failure kept is what stopped
    // it and is raised rather than the code the library passed on; else
    // raises for a Result other than S_OK.
    void Finish(HRESULT Result) const;

private:
    std::exception_ptr error_;
};

// What every kind of extraction answers the library alike.
class TExtractCallback : public T7zLibraryCall {
public:
    TExtractCallback() = default;
    virtual ~TExtractCallback() = default;
    TExtractCallback(const TExtractCallback&) = delete;
    TExtractCallback& operator=(const TExtractCallback&) = delete;

    // The library's IArchiveExtractCallback::GetStream: the output of item
    // Index when the library extracts it (AskExtractMode 0).
    HRESULT GetStream(
        std::uint32_t Index, ISequentialOutStream** OutStream, std::int32_t AskExtractMode) noexcept;
    // The library's IArchiveExtractCallback::SetOperationResult for the item
    // of the last GetStream: a damaged item is noted.
    HRESULT SetOperationResult(std::int32_t Result) noexcept;
    // After the library has answered Result: as T7zLibraryCall::Finish, and a
    // damaged item fails the extraction, named by its path in Archive.
    void Finish(HRESULT Result, I7zInArchive& Archive) const;

protected:
    // The output stream of item Index (a counted reference), none to skip the
    // item; the result goes to the library as is. May raise.
    virtual HRESULT OutStream(std::uint32_t Index, ISequentialOutStream** OutStream) = 0;
    // The library has written all the data of the last GetStream's item.
    virtual void ItemEnded() noexcept { }

private:
    struct TDamagedItem {
        std::uint32_t Index;
        std::int32_t Result;
    };
    std::uint32_t currentItem_ = 0;
    QVector<TDamagedItem> damaged_;
};

// Every item goes to one device, which stays the caller's.
class TStreamExtractCallback final : public TExtractCallback {
public:
    explicit TStreamExtractCallback(QIODevice& Device)
        : device_(Device)
    {
    }

protected:
    HRESULT OutStream(std::uint32_t Index, ISequentialOutStream** OutStream) override;

private:
    QIODevice& device_;
};

// Each item goes where the caller's callback says.
class TCallerExtractCallback final : public TExtractCallback {
public:
    TCallerExtractCallback(void* Sender, T7zGetStreamCallBack Callback)
        : sender_(Sender)
        , callback_(Callback)
    {
    }

protected:
    HRESULT OutStream(std::uint32_t Index, ISequentialOutStream** OutStream) override;

private:
    void* sender_;
    T7zGetStreamCallBack callback_;
};

// Each file of the image becomes a file under a folder, in the folders of
// its item path, which are made as parents of files only (ItemPaths.h has
// the rules of the paths).
class TFolderExtractCallback final : public TExtractCallback {
public:
    // Raises for an empty Folder, which would be the system's root folder.
    // The files made are added to Files, when given, with their digests.
    TFolderExtractCallback(I7zInArchive& Archive, const QString& Folder, TWrittenFiles* Files);
    // A file the extraction stopped in (Cancel, a failure) is removed: the
    // folder holds whole files only.
    ~TFolderExtractCallback() override;

protected:
    HRESULT OutStream(std::uint32_t Index, ISequentialOutStream** OutStream) override;
    void ItemEnded() noexcept override { unfinished_.clear(); }

private:
    void CreateParentFolders(const QString& folder);

    I7zInArchive& archive_;
    const QString folder_; // ends in '/'
    TWrittenFiles* files_;
    QString canonicalFolder_;
    QString lastParentFolder_;
    platform::FileWriteback writeback_;
    // The files this extraction created (device, inode), with their items.
    QHash<std::pair<quint64, quint64>, QString> written_;
    QString unfinished_; // the file whose data is being written
};
