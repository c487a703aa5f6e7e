/*
 * Tests how the 7z library is loaded from an embedded resource into memory, and how that can fail.
 * SevenZipLibrary or InitializeSevenZip sets the global ArchiveLibraryModule, which
 * LoadedArchiveLibrary() then hands to the archive classes. LoadLibraryFromResource gives a
 * library of its own and leaves that global alone. A bad resource fails at initialization, while a
 * missing entry point shows only once an archive is created.
 */
#include "copy/SevenZip.h"
#include "tests/TestSupport.h"

#include <QFile>
#include <QTest>
#include <memory>

namespace {

// Finds the mapping that holds the address and tells whether it is backed by a memfd of that name.
// False also when the maps cannot be read or no mapping holds the address.
bool MappedFromMemoryFile(const void* address, const QByteArray& name)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    const auto at = reinterpret_cast<quintptr>(address);
    for (const QByteArray& line : maps.readAll().split('\n')) {
        // Each line starts with a hexadecimal range whose end is exclusive: in "7f00-8f00 r-xp",
        // 0x7f10 is inside and 0x8f00 is not. The empty piece after the last newline gives one
        // field and is skipped.
        const QList<QByteArray> range = line.left(line.indexOf(' ')).split('-');
        if (range.size() == 2 && range[0].toULongLong(nullptr, 16) <= at
            && at < range[1].toULongLong(nullptr, 16))
            return line.contains("/memfd:" + name);
    }
    return false;
}

} // namespace

class TestSevenZipLoading : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { Q_INIT_RESOURCE(fixtures); }
    // Runs after every test and data row, also when a check returned early, so no library is
    // carried into the next one. It must therefore bear being called with nothing loaded.
    void cleanup() { FinalizeSevenZip(); }

    void loadsTheCarriedLibraryFromMemory()
    {
        // Declared before the archives, so it is destroyed after them and the library's code
        // outlives the objects made from it.
        SevenZipLibrary library;
        QVERIFY(ArchiveLibraryModule);
        void* createObject = ArchiveLibraryModule->Symbol("CreateObject");
        QVERIFY(createObject);
        QVERIFY(MappedFromMemoryFile(createObject, "7z"));

        ComPtr<T7zArchive> archive(new T7zArchive(LoadedArchiveLibrary()));
        const GUID handler = archive->GetLibGUIDProperty(NHandlerPropID::kClassID);
        QCOMPARE(handler.Data1, 0x23170F69u);
        QCOMPARE(handler.Data4[0], 0x10);
        QVERIFY(!archive->Name().isEmpty());

        ComPtr<I7zInArchive> inArchive = NewInArchive(LoadedArchiveLibrary(), UdfFormatClassID);
        QVERIFY(inArchive->GetClassID() == UdfFormatClassID);
        QVERIFY(inArchive->GetInArchive());
    }

    // The classes take the library they are given: one loaded apart serves
    // while none is loaded for the program.
    void usesTheLibraryGiven()
    {
        const std::unique_ptr<platform::MemoryLibrary> library
            = LoadLibraryFromResource(QStringLiteral("7z"));
        QVERIFY(library);
        QVERIFY(!ArchiveLibraryModule);
        const ComPtr<I7zInArchive> archive = NewInArchive(*library, UdfFormatClassID);
        QVERIFY(archive->GetInArchive());
    }

    void releasedAtTheEnd()
    {
        {
            // The inner scope runs the destructor before the checks below.
            SevenZipLibrary library;
            QVERIFY(ArchiveLibraryModule);
        }
        QVERIFY(!ArchiveLibraryModule);
        QCOMPARE(ErrorOf([] { LoadedArchiveLibrary(); }), QStringLiteral("7z.dll is not loaded"));
    }

    void resourceNameIgnoresCase_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("lower") << QStringLiteral("7z");
        QTest::newRow("upper") << QStringLiteral("7Z");
        QTest::newRow("mixed fixture") << QStringLiteral("caseONLY");
    }
    void resourceNameIgnoresCase()
    {
        QFETCH(QString, name);
        QVERIFY(LoadLibraryFromResource(name));
    }

    void startUpFailures_data()
    {
        QTest::addColumn<QString>("resource");
        QTest::addColumn<QString>("error");
        QTest::newRow("missing resource")
            << QStringLiteral("7zip") << QStringLiteral("Resource 7zip not found");
        QTest::newRow("not a library")
            << QStringLiteral("NotALib") << QStringLiteral("Error loading library 7z.dll");
    }
    void startUpFailures()
    {
        QFETCH(QString, resource);
        QFETCH(QString, error);
        QCOMPARE(ErrorOf([&] { InitializeSevenZip(resource); }), error);
        QVERIFY(!ArchiveLibraryModule);
    }

    void missingEntryPoints_data()
    {
        QTest::addColumn<QString>("resource");
        QTest::addColumn<QString>("error");
        QTest::newRow("no CreateObject")
            << QStringLiteral("NOCREATE") << QStringLiteral("7z.dll is not a 7z library");
        // Resource names ignore case, but exported symbols do not: a differently spelled
        // CreateObject counts as absent.
        QTest::newRow("CreateObject in other case")
            << QStringLiteral("CASEONLY") << QStringLiteral("7z.dll is not a 7z library");
        QTest::newRow("no GetHandlerProperty")
            << QStringLiteral("NOHANDLER") << QStringLiteral("7z.dll is not a Format library");
    }
    void missingEntryPoints()
    {
        QFETCH(QString, resource);
        QFETCH(QString, error);
        InitializeSevenZip(resource);
        // Kept to show that the failed attempts neither unload nor replace the library.
        platform::MemoryLibrary* loaded = ArchiveLibraryModule;
        QVERIFY(loaded);
        // Every attempt fails the same way; the library stays loaded.
        for (int attempt = 0; attempt < 2; ++attempt)
            QCOMPARE(ErrorOf([] { NewInArchive(LoadedArchiveLibrary(), UdfFormatClassID); }), error);
        QCOMPARE(ArchiveLibraryModule, loaded);
    }
};

QTEST_GUILESS_MAIN(TestSevenZipLoading)
#include "tst_sevenziploading.moc"
