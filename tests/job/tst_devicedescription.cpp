/*
 * Checks the one-line description of a drive and the size texts. The locale is passed in, so the
 * expected strings do not depend on the machine's settings. The description gives its size in GB
 * throughout, while SizeText picks a unit by the size unless the caller names one. Both leave out
 * thousands separators and show a negative size as a question mark.
 */
#include "job/DeviceDescription.h"

#include <QTest>

class TestDeviceDescription : public QObject {
    Q_OBJECT

private slots:
    void text_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QChar>("letter");
        QTest::addColumn<quint64>("disk");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<bool>("fixed");
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("text");
        // The two locales differ in the decimal sign: a point for one, a comma for the other.
        const QLocale point(QLocale::English, QLocale::UnitedStates);
        const QLocale comma(QLocale::German, QLocale::Germany);
        // GB means 1024 * 1024 * 1024 bytes here: 8004304896 / 1073741824 is 7.4546, shown as
        // 7.45.
        QTest::newRow("no label, point") << QString() << QChar(u'F') << quint64(2) << qint64(8004304896)
                                         << false << point << "(NO_LABEL) (F:) [Disk 2] [7.45 GB]";
        QTest::newRow("comma separator") << QString() << QChar(u'F') << quint64(2) << qint64(8004304896)
                                         << false << comma << "(NO_LABEL) (F:) [Disk 2] [7,45 GB]";
        QTest::newRow("16 GB stick") << QStringLiteral("MRVN PE X64") << QChar(u'E') << quint64(5)
                                     << qint64(16008609792) << false << point
                                     << "(MRVN PE X64) (E:) [Disk 5] [14.91 GB]";
        // The label is trimmed before it is tested, so two blanks count as no label.
        QTest::newRow("label trimmed, blank is none")
            << QStringLiteral("  ") << QChar(u'G') << quint64(7) << qint64(1073741824) << false << point
            << "(NO_LABEL) (G:) [Disk 7] [1.00 GB]";
        // German grouping would give 1.862,65. The unit also stays GB, where SizeText would go on
        // to TB.
        QTest::newRow("no thousands separator")
            << QStringLiteral(" BIG ") << QChar(u'H') << quint64(12) << qint64(2000000000000) << false
            << comma << "(BIG) (H:) [Disk 12] [1862,65 GB]";
        QTest::newRow("size unknown") << QStringLiteral("X") << QChar(u'F') << quint64(3) << qint64(-1)
                                      << false << comma << "(X) (F:) [Disk 3] [? GB]";
        // 4294967301 is 2^32 + 5, so a number cut to 32 bits would show as Disk 5. A total of 0 is
        // a known size and gives 0.00, unlike -1 above.
        QTest::newRow("large disk number")
            << QStringLiteral("X") << QChar(u'F') << quint64(4294967301) << qint64(0) << false << point
            << "(X) (F:) [Disk 4294967301] [0.00 GB]";
        // The flag for a fixed disk only appends a last bracket; the rest of the line keeps its
        // form.
        QTest::newRow("USB hard disk")
            << QStringLiteral("BACKUP") << QChar(u'K') << quint64(6) << qint64(1000202273280) << true << point
            << "(BACKUP) (K:) [Disk 6] [931.51 GB] [USB disk]";
    }
    void text()
    {
        QFETCH(QString, label);
        QFETCH(QChar, letter);
        QFETCH(quint64, disk);
        QFETCH(qint64, total);
        QFETCH(bool, fixed);
        QFETCH(QLocale, locale);
        QFETCH(QString, text);
        QCOMPARE(DeviceDescription(label, letter, disk, total, fixed, locale), text);
    }

    // Sizes in units of 1024, the unit picked from the size unless given.
    void size_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<int>("unit"); // a TSizeUnit; -1: the one SizeUnit picks
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("text");
        const QLocale point(QLocale::English, QLocale::UnitedStates);
        const QLocale comma(QLocale::German, QLocale::Germany);
        QTest::newRow("nothing") << qint64(0) << -1 << 2 << point << "0 bytes";
        QTest::newRow("one byte") << qint64(1) << -1 << 2 << point << "1 byte";
        // Whole bytes never get decimals, even though two are asked for.
        QTest::newRow("bytes, no separator") << qint64(1023) << -1 << 2 << comma << "1023 bytes";
        QTest::newRow("a kilobyte") << qint64(1024) << -1 << 2 << point << "1.00 KB";
        // 1048575 / 1024 is 1023.9990, which two decimals would round to 1024.00 KB. The unit is
        // picked after rounding, so it moves up to 1.00 MB.
        QTest::newRow("rounded to 1024 reads as the next unit")
            << qint64(1048575) << -1 << 2 << point << "1.00 MB";
        // With four decimals the same size does not round up to 1024, so KB stays.
        QTest::newRow("more decimals keep the unit") << qint64(1048575) << -1 << 4 << point << "1023.9990 KB";
        QTest::newRow("device list's GB") << qint64(8004304896) << -1 << 2 << comma << "7,45 GB";
        QTest::newRow("no decimals") << qint64(4294967296) << -1 << 0 << point << "4 GB";
        QTest::newRow("terabytes") << qint64(2000398934016) << -1 << 2 << point << "1.82 TB";
        // 2^50 bytes are 1024 TB. TB is the last unit, so this value is not carried further.
        QTest::newRow("nothing past TB, no thousands separator")
            << (qint64(1) << 50) << -1 << 2 << point << "1024.00 TB";
        // A unit that is given stays, however small the value: 512 / 1048576 is 0.00049, rounded
        // to 0,0005.
        QTest::newRow("a cluster in MB") << qint64(512) << int(TSizeUnit::MB) << 4 << comma << "0,0005 MB";
        QTest::newRow("a large size in bytes")
            << qint64(4294967296) << int(TSizeUnit::Bytes) << 2 << comma << "4294967296 bytes";
        // An unknown size has no unit after the question mark, whereas the drive description
        // writes "? GB".
        QTest::newRow("unknown") << qint64(-1) << -1 << 2 << point << "?";
    }
    void size()
    {
        QFETCH(qint64, bytes);
        QFETCH(int, unit);
        QFETCH(int, decimals);
        QFETCH(QLocale, locale);
        QFETCH(QString, text);
        // The column is an int so that -1 can stand for the overload without a unit; other values
        // are turned back into a TSizeUnit.
        QCOMPARE(
            unit < 0 ? SizeText(bytes, locale, decimals) : SizeText(bytes, TSizeUnit(unit), locale, decimals),
            text);
    }
};

QTEST_GUILESS_MAIN(TestDeviceDescription)
#include "tst_devicedescription.moc"
