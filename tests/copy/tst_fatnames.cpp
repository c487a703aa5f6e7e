/*
 * Checks the FAT naming rules and the predicted FAT32 layout against tables of cases, each test
 * taking its rows from the function of the same name ending in _data. Single names go straight to
 * FatNameFault and FatShortName. TFatFolder is fed names one after another instead, because its
 * answer for a name depends on those added before, so each row starts with a new folder. The
 * volume test has no expected numbers of its own: it runs mkfs.fat on a file, reads the result's
 * boot sectors and compares FatFormatVolume with them, so the program must be installed.
 */
#include "copy/FatNames.h"
#include "tests/TestSupport.h"
#include "tests/copy/FatNameCases.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

// Makes the type known to Qt's meta-type system, through which QTest stores a column's value and
// QFETCH gets it back.
Q_DECLARE_METATYPE(TFatNameFault)

class TestFatNames : public QObject {
    Q_OBJECT

private slots:
    void nameFault_data()
    {
        // Row titles are the first 20 UTF-16 units, percent-encoded, so that control and non-ASCII
        // characters stay printable. Names alike in those 20 units share a title.
        QTest::addColumn<QString>("name");
        QTest::addColumn<TFatNameFault>("fault");
        for (const TFatNameCase& row : FatNameCases())
            QTest::newRow(qPrintable(row.Name.left(20).toUtf8().toPercentEncoding()))
                << row.Name << row.Fault;
    }
    void nameFault()
    {
        QFETCH(QString, name);
        QFETCH(TFatNameFault, fault);
        QCOMPARE(FatNameFault(name).Fault, fault);
    }

    // The character faults name the first character that breaks a rule.
    void faultCharacter_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QChar>("character");
        QTest::newRow("two forbidden") << "a:b?.txt" << QChar(u':');
        // With the next row this shows that position decides, not the sort of fault: '<' stands at
        // index 0 before the control character, while below \x1f at index 1 comes before '|'.
        QTest::newRow("control after forbidden") << QStringLiteral("<x\x01") << QChar(u'<');
        QTest::newRow("forbidden after control") << QStringLiteral("x\x1f|") << QChar(u'\x1f');
        // A default QChar is U+0000, the answer expected when no character is at fault.
        QTest::newRow("none") << "ok.txt" << QChar();
    }
    void faultCharacter()
    {
        QFETCH(QString, name);
        QFETCH(QChar, character);
        QCOMPARE(FatNameFault(name).Character, character);
    }

    void sequence_data()
    {
        // The two lists run in parallel: meets holds one answer for each entry of names, in the
        // order of adding.
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("meets");
        for (const TFatSequenceCase& row : FatSequenceCases())
            QTest::newRow(row.Title) << row.Names << row.Meets;
    }
    void sequence()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, meets);
        TFatFolder folder;
        QStringList seen;
        for (const QString& name : names) {
            // A trailing slash in a case is cut off before the name is added, so "boot/" goes in
            // as "boot".
            const TFatFolder::TAdded added = folder.Add(name.endsWith(u'/') ? name.chopped(1) : name);
            // Each answer becomes a short text, so that one comparison covers the whole sequence
            // and a failure shows which step differs.
            switch (added.Meets) {
            case TFatFolder::TMeets::Nothing:
                seen << QStringLiteral("new");
                break;
            case TFatFolder::TMeets::SameName:
                seen << QStringLiteral("same %1").arg(added.Other);
                break;
            case TFatFolder::TMeets::SameShortName:
                seen << QStringLiteral("short %1").arg(added.Other);
                break;
            }
        }
        QCOMPARE(seen, meets);
    }

    void shortName_data()
    {
        QTest::addColumn<QString>("name");
        // Otherwise 11 bytes without the dot: the base padded with blanks to 8, the extension to
        // 3. README.TXT gives 6 letters, 2 blanks and TXT.
        QTest::addColumn<QByteArray>("shortName"); // empty: not an 8.3 name
        QTest::newRow("upper case") << "README.TXT" << QByteArray("README  TXT");
        QTest::newRow("lower case") << "readme.txt" << QByteArray("README  TXT");
        QTest::newRow("no extension") << "boot" << QByteArray("BOOT       ");
        QTest::newRow("trailing dot dropped") << "boot." << QByteArray("BOOT       ");
        // Code page 437 has the capital of this letter at 0x90, so the base is that one byte and 7
        // blanks.
        QTest::newRow("code page 437 upper case") << "\u00e9.txt" << QByteArray("\x90       TXT");
        QTest::newRow("outside code page 437") << "\u0434.txt" << QByteArray();
        QTest::newRow("blank") << "a b.txt" << QByteArray();
        QTest::newRow("replaced character") << "a+b.txt" << QByteArray();
        QTest::newRow("nine characters") << "ninechars" << QByteArray();
        QTest::newRow("four-letter extension") << "a.html" << QByteArray();
        QTest::newRow("two dots") << "a.b.c" << QByteArray();
        QTest::newRow("leading dot") << ".a" << QByteArray();
    }
    void shortName()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, shortName);
        QCOMPARE(FatShortName(name), shortName);
    }

    // Directory entries: one short entry, and one long name entry per 13
    // UTF-16 units unless the name is an upper-case 8.3 name.
    void entries_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<qsizetype>("entries");
        QTest::newRow("upper-case 8.3 names") << QStringList {"README.TXT", "BOOT"} << qsizetype(2);
        QTest::newRow("lower case needs a long name") << QStringList {"readme.txt"} << qsizetype(2);
        // 13 units fill one long entry, and the short one makes 2; a 14th unit opens a second long
        // entry, which makes 3.
        QTest::newRow("13 units") << QStringList {"abcdefghijklm"} << qsizetype(2);
        QTest::newRow("14 units") << QStringList {"abcdefghijklmn"} << qsizetype(3);
        // The first name takes 2 entries; the second differs only in case, is met and adds none.
        QTest::newRow("a name met takes none") << QStringList {"a.txt", "A.TXT"} << qsizetype(2);
    }
    void entries()
    {
        QFETCH(QStringList, names);
        QFETCH(qsizetype, entries);
        TFatFolder folder;
        for (const QString& name : names)
            folder.Add(name);
        QCOMPARE(folder.Entries(), entries);
    }

    // The volume mkfs.fat makes with the format step's geometry (-g 255/63),
    // on files of these sizes: the same cluster size and free space, to the
    // byte. Around each change of the cluster size, odd sizes, and large
    // sparse files.
    void formatVolume_data()
    {
        QTest::addColumn<qint64>("bytes");
        // Sizes are shifted as qint64 because an int would overflow at 8 GiB, and because QTest
        // wants exactly the column's type.
        QTest::newRow("40 MiB, 512-byte clusters") << (qint64(40) << 20);
        QTest::newRow("63 MiB") << (qint64(63) << 20);
        QTest::newRow("199 MiB + 3 sectors") << (qint64(199) << 20) + 3 * 512;
        QTest::newRow("260 MiB") << (qint64(260) << 20);
        QTest::newRow("260 MiB + 1 sector, 4 KiB clusters") << (qint64(260) << 20) + 512;
        QTest::newRow("1 GiB") << (qint64(1) << 30);
        QTest::newRow("8 GiB") << (qint64(8) << 30);
        QTest::newRow("8 GiB + 1 sector, 8 KiB clusters") << (qint64(8) << 30) + 512;
        QTest::newRow("16 GiB + 1 MiB, 16 KiB clusters") << ((qint64(16) << 30) + (1 << 20));
        QTest::newRow("32 GiB + 1 MiB, 32 KiB clusters") << ((qint64(32) << 30) + (1 << 20));
        QTest::newRow("odd size") << qint64(7'998'537'728 + 3 * 512);
        QTest::newRow("115 GiB + 7 sectors") << (qint64(115) << 30) + 7 * 512;
    }
    void formatVolume()
    {
        QFETCH(qint64, bytes);
        QTemporaryDir work;
        const QString image = work.filePath(QStringLiteral("volume.img"));
        QFile file(image);
        // Resizing only sets the length; where the file system supports sparse files, even 115 GiB
        // takes hardly any space.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(bytes));
        file.close();
        QProcess mkfs;
        mkfs.start(QStringLiteral("mkfs.fat"),
            {QStringLiteral("-F"), QStringLiteral("32"), QStringLiteral("-g"), QStringLiteral("255/63"),
                image});
        // Also fails when mkfs.fat cannot be started; the exit code is read only after the process
        // has finished.
        QVERIFY(mkfs.waitForFinished(120000) && mkfs.exitCode() == 0);

        QVERIFY(file.open(QIODevice::ReadOnly));
        // Two 512-byte sectors: the boot sector, then FAT32's FSInfo sector.
        const QByteArray head = file.read(1024);
        // Bytes per sector are at offset 11, sectors per cluster at 13. The latter is read
        // unsigned, as a plain char could turn 128 negative.
        const qint64 sectorSize = qFromLittleEndian<quint16>(head.constData() + 11);
        const qint64 clusterSize = sectorSize * quint8(head[13]);
        // FSInfo keeps the count of free clusters at offset 488. Multiplying by the 64-bit cluster
        // size keeps the product from overflowing 32 bits.
        const qint64 freeBytes = qFromLittleEndian<quint32>(head.constData() + 512 + 488) * clusterSize;

        const TFatVolume predicted = FatFormatVolume(bytes);
        QCOMPARE(predicted.ClusterSize, clusterSize);
        QCOMPARE(predicted.FreeBytes, freeBytes);
    }
};

QTEST_MAIN(TestFatNames)
#include "tst_fatnames.moc"
