#include "copy/FatNames.h"

#include "platform/Text.h"

#include <algorithm>
#include <array>

namespace {

constexpr qsizetype MaxNameUnits = 255;
constexpr qsizetype LongNameUnitsPerEntry = 13;

// Code page 437, bytes 0x80 to 0xFF.
constexpr std::array<char16_t, 128> Cp437High = {0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5,
    0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4,
    0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1,
    0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551,
    0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558,
    0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF,
    0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5,
    0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0};

// The driver's upper case of code page 437 beyond ASCII: these ten letters
// and no others (measured: a name of each of the 128 characters was looked
// up under every other one).
constexpr std::array<std::pair<unsigned char, unsigned char>, 10> Cp437Upper = {{
    {0x81, 0x9A},
    {0x82, 0x90},
    {0x84, 0x8E},
    {0x86, 0x8F},
    {0x87, 0x80},
    {0x91, 0x92},
    {0x94, 0x99},
    {0xA4, 0xA5},
    {0xE5, 0xE4},
    {0xED, 0xE8},
}};

// The byte of code page 437 for c; -1 when it has none.
int Cp437Byte(char16_t c)
{
    if (c < 0x80)
        return c;
    const auto found = std::find(Cp437High.begin(), Cp437High.end(), c);
    return found == Cp437High.end() ? -1 : int(0x80 + (found - Cp437High.begin()));
}

unsigned char UpperByte(unsigned char byte)
{
    if (byte >= 'a' && byte <= 'z')
        return byte - 'a' + 'A';
    for (const auto& [lower, upper] : Cp437Upper)
        if (byte == lower)
            return upper;
    return byte;
}

QString Cp437Text(const QByteArray& bytes)
{
    QString text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text += QChar(byte < 0x80 ? char16_t(byte) : Cp437High[byte - 0x80]);
    }
    return text;
}

// What the characters of one part (basis or extension) of a short name allow.
struct TPartInfo {
    bool Valid = true; // nothing was dropped or replaced
    bool Lower = true; // no upper-case letter
    bool Upper = true; // no lower-case letter
};

// One character of a short name: false when the driver leaves it out.
bool ShortChar(char16_t c, char& out, TPartInfo& info)
{
    if (c == u'.' || c == u' ') {
        info.Valid = false;
        return false;
    }
    const int code = QStringView(u"[];,+=").contains(QChar(c)) ? -1 : Cp437Byte(c);
    if (code < 0) {
        info.Valid = false;
        out = '_';
        return true;
    }
    const auto byte = static_cast<unsigned char>(code);
    const unsigned char upper = UpperByte(byte);
    if (byte >= 0x7F) {
        info.Lower = false;
        info.Upper = false;
    } else if (upper >= 'A' && upper <= 'Z') {
        (upper == byte ? info.Lower : info.Upper) = false;
    }
    out = static_cast<char>(upper);
    return true;
}

struct TShortName {
    QByteArray Basis; // at most 8 bytes
    QByteArray Extension; // at most 3 bytes
    bool Valid83 = false; // the name is its own short name
    bool NoLongName = false; // ... in upper case: the driver stores no long name
};

QByteArray Padded(const QByteArray& basis, const QByteArray& extension)
{
    return basis.leftJustified(8, ' ') + extension.leftJustified(3, ' ');
}

// The driver's short name of a name without trailing dots.
TShortName MakeShortName(QStringView name)
{
    const qsizetype length = name.size();
    qsizetype basisEnd = length;
    qsizetype extensionStart = -1;
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot >= 0 && dot != length - 1) {
        // A name of dots and spaces up to its last dot has no basis apart
        // from the extension: it all becomes the basis.
        qsizetype start = 0;
        while (start < dot && (name[start] == u'.' || name[start] == u' '))
            ++start;
        if (start != dot) {
            basisEnd = dot;
            extensionStart = dot + 1;
        }
    }

    TShortName result;
    TPartInfo basisInfo;
    TPartInfo extensionInfo;
    bool fits = true;
    char byte = 0;
    for (qsizetype i = 0; i < basisEnd; ++i) {
        if (!ShortChar(name[i].unicode(), byte, basisInfo))
            continue;
        result.Basis += byte;
        if (result.Basis.size() == 8) {
            fits = i + 1 >= basisEnd;
            break;
        }
    }
    if (extensionStart >= 0) {
        for (qsizetype i = extensionStart; i < length; ++i) {
            if (!ShortChar(name[i].unicode(), byte, extensionInfo))
                continue;
            result.Extension += byte;
            if (result.Extension.size() == 3) {
                fits = fits && i + 1 == length;
                break;
            }
        }
    }
    result.Valid83 = fits && basisInfo.Valid && extensionInfo.Valid && !result.Basis.isEmpty();
    result.NoLongName = result.Valid83 && basisInfo.Upper && extensionInfo.Upper;
    return result;
}

// The name as the driver keeps it: without trailing dots.
QStringView Stored(QStringView name)
{
    while (name.endsWith(u'.'))
        name.chop(1);
    return name;
}

// Names the driver compares: the 26 ASCII letters folded, nothing else.
QString Folded(QStringView name)
{
    return platform::LowerCase(name.toString());
}

// The short name as the driver shows it when it compares names.
QString Shown(const QByteArray& shortName)
{
    const QByteArray basis = shortName.left(8).trimmed();
    const QByteArray extension = shortName.mid(8).trimmed();
    return Cp437Text(extension.isEmpty() ? basis : basis + '.' + extension);
}

} // namespace

TFatNameCheck FatNameFault(const QString& Name)
{
    for (const QChar c : Name) {
        if (c.unicode() < 0x20)
            return {TFatNameFault::ControlCharacter, c};
        if (QStringView(u"\"*:<>?\\|").contains(c))
            return {TFatNameFault::ForbiddenCharacter, c};
    }
    if (Name.endsWith(u'.'))
        return {TFatNameFault::EndsInDot, {}};
    if (Name.endsWith(u' '))
        return {TFatNameFault::EndsInSpace, {}};
    if (Name.size() > MaxNameUnits)
        return {TFatNameFault::TooLong, {}};
    return {};
}

QByteArray FatShortName(const QString& Name)
{
    const TShortName shortName = MakeShortName(Stored(Name));
    return shortName.Valid83 ? Padded(shortName.Basis, shortName.Extension) : QByteArray();
}

TFatFolder::TAdded TFatFolder::Add(const QString& Name)
{
    const QStringView name = Stored(Name);
    const QString folded = Folded(name);
    if (const auto found = FFound.constFind(folded); found != FFound.cend())
        return {TMeets::SameName, found.value()};

    const TShortName made = MakeShortName(name);
    QByteArray shortName;
    if (made.Valid83) {
        shortName = Padded(made.Basis, made.Extension);
        if (const auto taken = FShortNames.constFind(shortName); taken != FShortNames.cend())
            return {TMeets::SameShortName, taken.value()};
    } else {
        // Tails ~1 to ~9 on a basis of at most six bytes, the first one free.
        const QByteArray basis = made.Basis.left(6);
        for (char tail = '1'; tail <= '9' && shortName.isEmpty(); ++tail) {
            const QByteArray candidate = Padded(basis + '~' + tail, made.Extension);
            if (!FShortNames.contains(candidate))
                shortName = candidate;
        }
    }
    FFound.insert(folded, FCount);
    if (!shortName.isEmpty()) {
        FShortNames.insert(shortName, FCount);
        const QString shown = Folded(Shown(shortName));
        if (!FFound.contains(shown))
            FFound.insert(shown, FCount);
    }
    ++FCount;
    FEntries += 1 + (made.NoLongName ? 0 : (name.size() + LongNameUnitsPerEntry - 1) / LongNameUnitsPerEntry);
    return {};
}

TFatVolume FatFormatVolume(qint64 PartitionBytes)
{
    constexpr qint64 sector = 512;
    // The format step's geometry: -g 255/63.
    constexpr qint64 sectorsPerTrack = 63;
    constexpr qint64 reserved = 32;
    constexpr qint64 fats = 2;
    const auto roundUp = [](qint64 value, qint64 unit) { return (value + unit - 1) / unit * unit; };
    const qint64 deviceSectors = std::max<qint64>(PartitionBytes, 0) / sector;
    // mkfs.fat's cluster size for FAT32, by the partition's sectors.
    const qint64 perCluster = deviceSectors > (qint64(64) << 20) ? 64
        : deviceSectors > (qint64(32) << 20)                     ? 32
        : deviceSectors > (qint64(16) << 20)                     ? 16
        : deviceSectors > 260 * 2048                             ? 8
                                                                 : 1;
    // FAT32 counts at most 2^32 - 1 sectors; what lies beyond stays unused.
    const qint64 sectors = std::min<qint64>(deviceSectors, 0xFFFFFFFF) / sectorsPerTrack * sectorsPerTrack;
    const qint64 data = sectors - roundUp(reserved, perCluster);
    const qint64 estimate = (data * sector + fats * 8) / (perCluster * sector + fats * 4);
    const qint64 fatSectors = roundUp(roundUp((estimate + 2) * 4, sector) / sector, perCluster);
    const qint64 clusters = (data - fats * fatSectors) / perCluster;
    const qint64 clusterSize = perCluster * sector;
    // The root folder takes the first cluster.
    return {clusterSize, std::max<qint64>(clusters - 1, 0) * clusterSize};
}
