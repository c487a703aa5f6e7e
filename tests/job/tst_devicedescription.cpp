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
        const QLocale point(QLocale::English, QLocale::UnitedStates);
        const QLocale comma(QLocale::German, QLocale::Germany);
        QTest::newRow("no label, point") << QString() << QChar(u'F') << quint64(2) << qint64(8004304896)
                                         << false << point << "(NO_LABEL) (F:) [Disk 2] [7.45 GB]";
        QTest::newRow("comma separator") << QString() << QChar(u'F') << quint64(2) << qint64(8004304896)
                                         << false << comma << "(NO_LABEL) (F:) [Disk 2] [7,45 GB]";
        QTest::newRow("16 GB stick") << QStringLiteral("MRVN PE X64") << QChar(u'E') << quint64(5)
                                     << qint64(16008609792) << false << point
                                     << "(MRVN PE X64) (E:) [Disk 5] [14.91 GB]";
        QTest::newRow("label trimmed, blank is none")
            << QStringLiteral("  ") << QChar(u'G') << quint64(7) << qint64(1073741824) << false << point
            << "(NO_LABEL) (G:) [Disk 7] [1.00 GB]";
        QTest::newRow("no thousands separator")
            << QStringLiteral(" BIG ") << QChar(u'H') << quint64(12) << qint64(2000000000000) << false
            << comma << "(BIG) (H:) [Disk 12] [1862,65 GB]";
        QTest::newRow("size unknown") << QStringLiteral("X") << QChar(u'F') << quint64(3) << qint64(-1)
                                      << false << comma << "(X) (F:) [Disk 3] [? GB]";
        QTest::newRow("large disk number")
            << QStringLiteral("X") << QChar(u'F') << quint64(4294967301) << qint64(0) << false << point
            << "(X) (F:) [Disk 4294967301] [0.00 GB]";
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
};

QTEST_GUILESS_MAIN(TestDeviceDescription)
#include "tst_devicedescription.moc"
