/*
 * Opens a UDF image through the archive library and lists its items. An opened archive is handed
 * out only after its error flags give no text in DamageText; otherwise an exception leaves.
 * ListImageItems opens an archive just for its list, while a copy keeps one open for both listing
 * and extraction.
 */
#include "copy/ImageListing.h"

#include "platform/Error.h"

#include <QStringList>

namespace {

// The archive's error flags (the library's kpv_ErrorFlags_*) that mean the
// image cannot be copied whole; data after the end and an unconfirmed start
// do not.
QString DamageText(std::uint32_t flags)
{
    static constexpr std::pair<std::uint32_t, const char*> kinds[] = {
        {1u << 0, "it is not an image of this kind"},
        {1u << 1, "its folders cannot be read"},
        {1u << 2, "its folders are encrypted"},
        {1u << 3, "its start is missing"},
        {1u << 5, "it ends before its data does"},
        {1u << 7, "it uses an unsupported method"},
        {1u << 8, "it uses an unsupported feature"},
        {1u << 9, "its data is damaged"},
        {1u << 10, "a checksum does not match"},
    };
    QStringList texts;
    // Several flags may be set at once: 0x420 holds bits 5 and 10 and gives "it ends before its
    // data does, a checksum does not match".
    for (const auto& [flag, text] : kinds)
        if (flags & flag)
            texts << QLatin1String(text);
    return texts.join(QStringLiteral(", "));
}

} // namespace

ComPtr<I7zInArchive> OpenUdfImage(platform::MemoryLibrary& Library, const QString& ISOFile)
{
    const ComPtr<I7zInArchive> archive = NewInArchive(Library, UdfFormatClassID);
    try {
        archive->OpenArchiveFile(ISOFile);
    } catch (const THResultError& error) {
        // Only S_FALSE becomes the "not a UDF image" text; other codes keep the binding's own
        // error.
        if (error.Code != S_FALSE)
            throw;
        throw platform::Error(QStringLiteral("%1 is not a UDF image").arg(ISOFile));
    }
    TPropVariant flags;
    archive->GetInArchive()->GetArchiveProperty(kpidErrorFlags, &flags);
    if (const QString damage = DamageText(static_cast<std::uint32_t>(flags.ToUInt64())); !damage.isEmpty())
        throw platform::Error(QStringLiteral("%1 is damaged: %2").arg(ISOFile, damage));
    return archive;
}

QList<TImageItem> ListImageItems(platform::MemoryLibrary& Library, const QString& ISOFile)
{
    // The temporary ComPtr lives until the full expression ends, so the archive outlasts the
    // listing.
    return ListArchiveItems(*OpenUdfImage(Library, ISOFile).get());
}

QList<TImageItem> ListArchiveItems(I7zInArchive& archive)
{
    const std::uint32_t count = archive.GetItemCount();
    QList<TImageItem> items;
    items.reserve(count);
    // No item may be skipped or reordered: CopyWithWimSets passes list positions to the extraction
    // as archive indices.
    for (std::uint32_t i = 0; i < count; ++i) {
        const bool folder = archive.QueryItemIsFolder(i);
        items.append({archive.QueryItemPath(i), folder, folder ? 0 : archive.QueryItemSize(i)});
    }
    return items;
}
