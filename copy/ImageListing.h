#pragma once

#include "copy/SevenZip.h"

#include <QList>
#include <QString>

// One item of an image as the archive library lists it.
struct TImageItem {
    QString Path; // inside the image, '/' between folders
    bool IsFolder = false;
    qint64 Size = 0; // bytes; 0 for folders
};

// Opens the UDF image ISOFile through the archive library Library, ready for
// item queries and extraction. Raises platform::Error: "<file> is not a UDF
// image", "<file> is damaged: <what>", or the binding's text when the file
// cannot be opened or read.
ComPtr<I7zInArchive> OpenUdfImage(platform::MemoryLibrary& Library, const QString& ISOFile);

// The items of the UDF image ISOFile in the library's order, the order the
// extraction creates them in. Reads the image's folders only; nothing is
// extracted or written. Raises as OpenUdfImage.
QList<TImageItem> ListImageItems(platform::MemoryLibrary& Library, const QString& ISOFile);

// The items of an open image, as ListImageItems lists them; item i of the
// list is the archive's item i.
QList<TImageItem> ListArchiveItems(I7zInArchive& archive);
