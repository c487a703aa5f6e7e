/*
 * Loads shared libraries from bytes in memory and checks that each behaves as a library of its
 * own. A test reads a library file whole, hands the bytes and a name to Load, and looks up exports
 * through Symbol; LastError supplies the text when a load or a lookup fails. The paths of the
 * library files come from macros that the build has to define. One test reads /proc/self/maps and
 * therefore needs Linux.
 */
#include "platform/MemoryLibrary.h"

#include <QFile>
#include <QTest>

namespace {

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    // Ends the whole run: an empty array returned here would reach Load as if it were the content
    // of the file.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

// The line of /proc/self/maps whose range holds `address`.
QByteArray MappingOf(const void* address)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    const auto at = reinterpret_cast<quintptr>(address);
    for (const QByteArray& line : maps.readAll().split('\n')) {
        // Lines start with "start-end " in hex, the end not included: in 7000-8000 the address
        // 7fff lies inside and 8000 does not. The empty piece after the last newline has no dash,
        // gives one part and is skipped.
        const QList<QByteArray> range = line.left(line.indexOf(' ')).split('-');
        if (range.size() == 2 && range[0].toULongLong(nullptr, 16) <= at
            && at < range[1].toULongLong(nullptr, 16))
            return line;
    }
    return {};
}

} // namespace

class TestMemoryLibrary : public QObject {
    Q_OBJECT

private slots:
    void mappedFromMemoryFile()
    {
        const auto library = platform::MemoryLibrary::Load(ReadFile(QStringLiteral(SEVENZIP_LIBRARY)), "7z");
        QVERIFY2(library, qPrintable(platform::MemoryLibrary::LastError()));
        void* createObject = library->Symbol("CreateObject");
        QVERIFY(createObject);
        QVERIFY(library->Symbol("GetHandlerProperty"));
        // The mapping that holds the function's address shows which file backs the loaded code.
        const QByteArray mapping = MappingOf(createObject);
        QVERIFY2(mapping.contains("/memfd:7z"), mapping.constData());
        QVERIFY(!mapping.contains("p7zip"));
    }

    void exactExportsOfTheLibraryOnly_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("found");
        QTest::newRow("exact") << QByteArray("createobject") << true;
        QTest::newRow("other case") << QByteArray("CreateObject") << false;
        QTest::newRow("upper case") << QByteArray("CREATEOBJECT") << false;
        // A plain dlsym on a handle also searches the libraries it depends on and would find this
        // one in the C library.
        QTest::newRow("export of a dependency") << QByteArray("malloc") << false;
        QTest::newRow("empty") << QByteArray("") << false;
    }
    void exactExportsOfTheLibraryOnly()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, found);
        const auto library
            = platform::MemoryLibrary::Load(ReadFile(QStringLiteral(FIXTURE_CASEONLY)), "caseonly");
        QVERIFY2(library, qPrintable(platform::MemoryLibrary::LastError()));
        QCOMPARE(library->Symbol(name.constData()) != nullptr, found);
        if (!found)
            QVERIFY(platform::MemoryLibrary::LastError().contains(QString::fromLatin1(name)));
    }

    // The second image reuses the descriptor number of the first one's memory
    // file; it must still be a library of its own.
    void imagesLoadedOneAfterAnotherStayApart()
    {
        const auto first = platform::MemoryLibrary::Load(ReadFile(QStringLiteral(FIXTURE_NOCREATE)), "first");
        QVERIFY(first);
        const auto second
            = platform::MemoryLibrary::Load(ReadFile(QStringLiteral(SEVENZIP_LIBRARY)), "second");
        QVERIFY(second);
        QVERIFY(!first->Symbol("CreateObject"));
        QVERIFY(second->Symbol("CreateObject"));
        // Both images export this name, so equal addresses would mean that the second load had
        // returned the first library.
        QVERIFY(first->Symbol("GetHandlerProperty") != second->Symbol("GetHandlerProperty"));
    }

    void notALibrary_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("This is a text file, not a library.\n");
        // A genuine beginning with the rest gone, so a look at the first bytes alone would not
        // reject it.
        QTest::newRow("cut-off library") << ReadFile(QStringLiteral(FIXTURE_NOCREATE)).left(200);
    }
    void notALibrary()
    {
        QFETCH(QByteArray, image);
        QVERIFY(!platform::MemoryLibrary::Load(image, "broken"));
        QVERIFY(!platform::MemoryLibrary::LastError().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestMemoryLibrary)
#include "tst_memorylibrary.moc"
