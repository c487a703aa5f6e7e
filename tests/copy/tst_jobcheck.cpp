/*
 * Exercises CheckCopy(), which weighs an image's item list against a TTargetVolume and gives back
 * either nothing or a refusal with its rule, items and byte counts, and ListImageItems(), which
 * reads such a list from an image. Rule tests build the list from short strings with Listing() and
 * turn the refused items back into strings with Refused(), so a data row shows input and outcome
 * as text. Image tests write a small tree into a shared temporary folder, pack it with genisoimage
 * and list it through the archive library. That library is set up before the first test and
 * released after the last, and each test uses its own names in the folder.
 */
#include "copy/JobCheck.h"
#include "copy/WimSet.h"
#include "tests/TestSupport.h"
#include "tests/drive/FixtureTree.h"

#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

// "path:size" for a file, "path/" for a folder.
QList<TImageItem> Listing(const QStringList& entries)
{
    QList<TImageItem> items;
    for (const QString& entry : entries) {
        // The slash is dropped from the stored path, so "boot/" becomes the folder "boot". A
        // folder that only appears inside a file's path, as in "d/a:1", gets no item of its own;
        // CheckCopy() has to derive it.
        if (entry.endsWith(u'/')) {
            items.append({entry.chopped(1), true, 0});
            continue;
        }
        // The last colon separates the size, because rows also test colons in names: "a:b?.txt:1"
        // gives the path "a:b?.txt" and the size 1. A file entry must therefore end in a colon and
        // a number.
        const qsizetype colon = entry.lastIndexOf(u':');
        // Sizes are read as 64-bit numbers, since rows go beyond 4 GiB.
        items.append({entry.left(colon), false, entry.mid(colon + 1).toLongLong()});
    }
    return items;
}

// The refused items as the tests write them: the path, "path = other" for a
// name met, "path ~ other" for a short name met.
QStringList Refused(const TJobRefusal& refusal)
{
    QStringList lines;
    for (const TRefusedItem& item : refusal.Items) {
        // The two marks keep the kinds of collision apart, so a row fails if the right pair is
        // reported for the wrong reason. Every other refusal yields the bare path, and its Other
        // field has to be compared separately where it matters.
        if (item.Meets == TFatFolder::TMeets::SameName)
            lines << item.Path + QStringLiteral(" = ") + item.Other;
        else if (item.Meets == TFatFolder::TMeets::SameShortName)
            lines << item.Path + QStringLiteral(" ~ ") + item.Other;
        else
            lines << item.Path;
    }
    return lines;
}

} // namespace

// The data tables store the rule, and the optional rule, in columns, which hold their values
// through Qt's metatype system. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(TJobRule)
Q_DECLARE_METATYPE(std::optional<TJobRule>)

class TestJobCheck : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase() before the first test and cleanupTestCase() after the last, so
    // the library object lives through the whole run. The image tests reach the library through
    // LoadedArchiveLibrary() and do not name library_.
    void initTestCase() { library_ = std::make_unique<SevenZipLibrary>(); }
    void cleanupTestCase() { library_.reset(); }

    void copy_data()
    {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<bool>("fat");
        QTest::addColumn<qint64>("available");
        QTest::addColumn<qint64>("clusterSize");
        // An empty rule means that the copy must be accepted; the refused column then has no
        // effect.
        QTest::addColumn<std::optional<TJobRule>>("rule");
        QTest::addColumn<QStringList>("refused");

        const qint64 gib = qint64(1) << 30;
        const std::optional<TJobRule> passes;
        // A row's value must have exactly the column's type, so a bare TJobRule would not do for
        // the optional column. The qint64(...) casts around plain numbers are there for the same
        // reason.
        const auto rule = [](TJobRule rule) { return std::optional(rule); };
        QTest::newRow("clean tree") << QStringList {"boot/", "boot/bcd:3000", "sources/",
            "sources/boot.wim:2097152", "readme.txt:6"}
                                    << true << gib << qint64(4096) << passes << QStringList();
        // The refused path ends at the offending part: both files below "dir<>" lead to the one
        // entry "dir<>", not to one entry each.
        QTest::newRow("characters FAT forbids, a folder once")
            << QStringList {"a:b?.txt:1", "ok.txt:1", "dir<>/x:1", "dir<>/y:1", "tab\tname:1"} << true << gib
            << qint64(4096) << rule(TJobRule::BadNames) << QStringList {"a:b?.txt", "dir<>", "tab\tname"};
        // A dot or blank counts at the end of any path component, not just of the file name, so
        // "dir./x" is refused as "dir." and "./y" as ".".
        QTest::newRow("trailing dot and space")
            << QStringList {"dup.:1", "trail :1", "dir./x:1", "./y:1"} << true << gib << qint64(4096)
            << rule(TJobRule::BadNames) << QStringList {"dup.", "trail ", "dir.", "."};
        // A FAT long name holds at most 255 characters; this one is a single character over.
        QTest::newRow("name too long")
            << QStringList {QString(256, u'n') + QStringLiteral(":1")} << true << gib << qint64(4096)
            << rule(TJobRule::BadNames) << QStringList {QString(256, u'n')};
        // Both later names are matched with the first one accepted, so the third item names
        // Readme.TXT and not README.txt, which was itself refused.
        QTest::newRow("names in other case")
            << QStringList {"Readme.TXT:1", "README.txt:1", "readme.txt:1"} << true << gib << qint64(4096)
            << rule(TJobRule::SameNames)
            << QStringList {"README.txt = Readme.TXT", "readme.txt = Readme.TXT"};
        // DIR and Dir are merged instead of refused, and since a.txt and b.txt differ, nothing
        // meets inside the merged folder.
        QTest::newRow("folders of one name become one")
            << QStringList {"DIR/", "DIR/a.txt:1", "Dir/", "Dir/b.txt:1"} << true << gib << qint64(4096)
            << passes << QStringList();
        // Merging moves the comparison down to the files: the two x.txt now share a folder and
        // meet, while y.txt is alone and passes. The refusal keeps each path in its own spelling.
        QTest::newRow("their files meet")
            << QStringList {"DIR/x.txt:1", "Dir/x.txt:1", "Dir/y.txt:1"} << true << gib << qint64(4096)
            << rule(TJobRule::SameNames) << QStringList {"Dir/x.txt = DIR/x.txt"};
        // A file cannot be merged with a folder. The folder is refused once, although two files
        // need it.
        QTest::newRow("a file and a folder")
            << QStringList {"docs:1", "Docs/x:1", "Docs/y:1"} << true << gib << qint64(4096)
            << rule(TJobRule::SameNames) << QStringList {"Docs = docs"};
        // The folder item alone claims no name. Docs would clash with docs only if a file lay
        // below it, as in the row before.
        QTest::newRow("empty folders are not made")
            << QStringList {"Docs/", "docs:1"} << true << gib << qint64(4096) << passes << QStringList();
        // The long name also needs an 8.3 alias on FAT, here 1LONGN~1.TXT, which the second item
        // then asks for as its real name. The mark is "=" because the later item's own name is
        // what meets.
        QTest::newRow("a short name")
            << QStringList {"1 long name.txt:1", "1LONGN~1.TXT:1"} << true << gib << qint64(4096)
            << rule(TJobRule::SameNames) << QStringList {"1LONGN~1.TXT = 1 long name.txt"};
        // The same two names pass in this order, as the alias is chosen when 1LONGN~1.TXT is
        // already taken. The outcome thus depends on the order of the items.
        QTest::newRow("the short name first") << QStringList {"1LONGN~1.TXT:1", "1 long name.txt:1"} << true
                                              << gib << qint64(4096) << passes << QStringList();
        // The mark is "~" here: the accented letters meet through the short names, where both have
        // the same upper case form.
        QTest::newRow("code page 437 upper case")
            << QStringList {"x/\u00c9.txt:1", "x/\u00e9.txt:1"} << true << gib << qint64(4096)
            << rule(TJobRule::SameNames) << QStringList {"x/\u00e9.txt ~ x/\u00c9.txt"};
        // Without the FAT rules, names that differ in case, a colon in a name and a file of
        // 5000000000 bytes all pass; only room still counts, and 8 GiB is ample.
        QTest::newRow("names count only on FAT")
            << QStringList {"Readme.TXT:1", "README.txt:1", "a:b:1", "big:5000000000"} << false << gib * 8
            << qint64(4096) << passes << QStringList();
        // The largest size a 32-bit field can hold, 4294967295, must pass, and the next row adds
        // one byte. Both have 8 GiB available, so room cannot decide either.
        QTest::newRow("4 GiB - 1 byte")
            << QStringList {"big:4294967295"} << true << gib * 8 << qint64(32768) << passes << QStringList();
        QTest::newRow("4 GiB") << QStringList {"small:1", "sources/big.wim:4294967296"} << true << gib * 8
                               << qint64(32768) << rule(TJobRule::FileTooLarge)
                               << QStringList {"sources/big.wim"};
        // a, b: a cluster each; c: two; the root's entries fit its first cluster.
        QTest::newRow("clusters, just fits") << QStringList {"a:1", "b:1", "c:4097"} << true << qint64(16384)
                                             << qint64(4096) << passes << QStringList();
        // Four clusters of 4096 are 16384 bytes, one more than available. Lack of room is no
        // single item's doing, so no items are listed.
        QTest::newRow("clusters, a byte short")
            << QStringList {"a:1", "b:1", "c:4097"} << true << qint64(16383) << qint64(4096)
            << rule(TJobRule::NoRoom) << QStringList();
        // The folder takes a cluster of its own.
        QTest::newRow("a folder's cluster") << QStringList {"d/a:1"} << true << qint64(1023) << qint64(512)
                                            << rule(TJobRule::NoRoom) << QStringList();
        QTest::newRow("a folder's cluster fits")
            << QStringList {"d/a:1"} << true << qint64(1024) << qint64(512) << passes << QStringList();
    }
    void copy()
    {
        QFETCH(QStringList, items);
        QFETCH(bool, fat);
        QFETCH(qint64, available);
        QFETCH(qint64, clusterSize);
        QFETCH(std::optional<TJobRule>, rule);
        QFETCH(QStringList, refused);

        TTargetVolume target;
        target.FatRules = fat;
        target.Available = available;
        target.ClusterSize = clusterSize;
        const std::optional<TJobRefusal> refusal = CheckCopy(Listing(items), target);
        // Comparing presence first lets a wrong outcome end the test here, before either optional
        // is dereferenced below.
        QCOMPARE(refusal.has_value(), rule.has_value());
        if (!refusal)
            return;
        QCOMPARE(refusal->Rule, *rule);
        QCOMPARE(Refused(*refusal), refused);
    }

    // WIMs written as sets: FAT32's largest file does not limit them, their
    // parts take a little more room than the WIM, and the largest one's
    // temporary copy must fit in the temporary folder.
    void wimSets_data()
    {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<bool>("fat");
        QTest::addColumn<qint64>("available");
        QTest::addColumn<qint64>("tempAvailable");
        QTest::addColumn<std::optional<TJobRule>>("rule");
        QTest::addColumn<QStringList>("refused");

        const qint64 gib = qint64(1) << 30;
        // Both WIMs in the list exceed the 4294967295 bytes FAT32 allows for a file, so these rows
        // pass only if the sets lift that limit.
        const qint64 wim = 5000000000;
        const std::optional<TJobRule> passes;
        const auto rule = [](TJobRule rule) { return std::optional(rule); };
        const QStringList image {
            "setup.exe:1000", "sources/install.wim:5000000000", "sources/boot.wim:4500000000"};
        QTest::newRow("sets over the limit")
            << image << true << 16 * gib << 10 * gib << passes << QStringList();
        // The exemption covers only the WIMs named as sets. All three large files together take
        // about 13.8 of the 17.2 billion bytes available, so the size limit alone can refuse.
        QTest::newRow("another file over the limit")
            << (image + QStringList {"sources/big.bin:4294967296"}) << true << 16 * gib << 10 * gib
            << rule(TJobRule::FileTooLarge) << QStringList {"sources/big.bin"};
        // Room for the files as they are, not for the sets' parts.
        QTest::newRow("the parts' room") << image << true << wim + 4500000000 + (1 << 20) << 10 * gib
                                         << rule(TJobRule::NoRoom) << QStringList();
        // The WIM's copy and its largest part.
        QTest::newRow("temporary files just fit")
            << image << true << 16 * gib << wim + WimPartSize + (16 << 20) << passes << QStringList();
        QTest::newRow("temporary files a byte short")
            << image << true << 16 * gib << wim + WimPartSize + (16 << 20) - 1 << rule(TJobRule::NoTempRoom)
            << QStringList {"sources/install.wim"};
        // The set would replace them; every number counts, in any case, and
        // a folder of that name as well; other names pass.
        QTest::newRow("items named as parts")
            << (image
                   + QStringList {"sources/install.swm:10", "Sources/INSTALL7.SWM:10",
                       "sources/boot2.swm/x:1", "sources/install1.swm:1", "sources/install02.swm:1",
                       "sources/installa.swm:1", "sources/install 2.swm:1", "sources/install+2.swm:1",
                       "sources/boot.swm.txt:1", "install2.swm:1", "sources/x/boot.swm:1"})
            << true << 16 * gib << 10 * gib << rule(TJobRule::PartNameTaken)
            << QStringList {"sources/install.swm", "Sources/INSTALL7.SWM", "sources/boot2.swm"};
        // The FAT limit is off, yet the WIMs are still listed as sets, so 1 GiB of temporary room
        // is too little for a copy of 5000000000 bytes.
        QTest::newRow("not on FAT, still through the temporary copy")
            << image << false << 16 * gib << gib << rule(TJobRule::NoTempRoom)
            << QStringList {"sources/install.wim"};
    }
    void wimSets()
    {
        QFETCH(QStringList, items);
        QFETCH(bool, fat);
        QFETCH(qint64, available);
        QFETCH(qint64, tempAvailable);
        QFETCH(std::optional<TJobRule>, rule);
        QFETCH(QStringList, refused);

        TTargetVolume target;
        target.FatRules = fat;
        target.Available = available;
        target.ClusterSize = 32768;
        target.WimSets = QStringList {"sources/install.wim", "sources/boot.wim"};
        target.TempAvailable = tempAvailable;
        target.TempFolder = QStringLiteral("/var/tmp");
        const std::optional<TJobRefusal> refusal = CheckCopy(Listing(items), target);
        QCOMPARE(refusal.has_value(), rule.has_value());
        if (!refusal)
            return;
        QCOMPARE(refusal->Rule, *rule);
        QCOMPARE(Refused(*refusal), refused);
        // Refused() shows only the path for this rule, so the WIM whose part would take the name
        // is checked here. Other must hold the path of that WIM, chosen by the "boot" in the
        // refused path.
        if (*rule == TJobRule::PartNameTaken) {
            for (const TRefusedItem& item : refusal->Items)
                QCOMPARE(item.Other,
                    item.Path.contains(QLatin1String("boot"), Qt::CaseInsensitive)
                        ? QStringLiteral("sources/boot.wim")
                        : QStringLiteral("sources/install.wim"));
        }
        // This refusal must carry its own figures: the temporary folder as the reason, the room
        // needed and available there rather than on the target, and the size of the WIM that
        // caused it.
        if (*rule == TJobRule::NoTempRoom) {
            QCOMPARE(refusal->Reason, QStringLiteral("/var/tmp"));
            QCOMPARE(refusal->Needed, 5000000000 + WimPartSize + (16 << 20));
            // value(0) gives a default item for an empty list, so a missing item shows up as a
            // failed comparison instead of an access out of range.
            QCOMPARE(refusal->Items.value(0).Size, qint64(5000000000));
            QCOMPARE(refusal->Available, tempAvailable);
        }
    }

    // A WIM of solid resources over the limit cannot be a set: refused by
    // name, after any other file over the limit.
    void solidWims_data()
    {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<TJobRule>("rule");
        QTest::addColumn<QStringList>("refused");
        const QStringList image {"sources/install.wim:5000000000", "sources/boot.wim:4500000000"};
        QTest::newRow("solid WIM") << image << TJobRule::SolidWim << QStringList {"sources/install.wim"};
        // big.bin comes last in the list but is reported alone, so the order of the rules decides
        // here and not the order of the items.
        QTest::newRow("and a file over the limit") << (image + QStringList {"big.bin:4294967296"})
                                                   << TJobRule::FileTooLarge << QStringList {"big.bin"};
    }
    void solidWims()
    {
        QFETCH(QStringList, items);
        QFETCH(TJobRule, rule);
        QFETCH(QStringList, refused);
        TTargetVolume target;
        target.Available = qint64(16) << 30;
        target.ClusterSize = 32768;
        // Only boot.wim is a set, which frees its 4500000000 bytes from the limit. install.wim is
        // listed as solid instead and stays bound by it. FatRules is left at its default, on which
        // the expected refusals rest.
        target.WimSets = QStringList {"sources/boot.wim"};
        target.SolidWims = QStringList {"sources/install.wim"};
        target.TempAvailable = qint64(8) << 30;
        const std::optional<TJobRefusal> refusal = CheckCopy(Listing(items), target);
        QVERIFY(refusal);
        QCOMPARE(refusal->Rule, rule);
        QCOMPARE(Refused(*refusal), refused);
        // The size expected in the refusal is looked up in the same listing by path, so the rows
        // need not repeat it.
        for (const TImageItem& item : Listing(items))
            if (item.Path == refused.first())
                QCOMPARE(refusal->Items.first().Size, item.Size);
    }

    // Twenty files of no size: the root's 40 entries need three clusters of
    // 512 bytes, two more than a new volume gives it.
    void rootFolderGrows()
    {
        QStringList items;
        // Each lower case name takes a long name entry and a short one, 32 bytes each: 20 files
        // make 40 entries or 1280 bytes, which fill three clusters of 512. With no file data, the
        // root folder is the only thing that needs room.
        for (int i = 0; i < 20; ++i)
            items << QStringLiteral("file%1.txt:0").arg(i, 2, 10, QLatin1Char('0'));
        TTargetVolume target;
        target.ClusterSize = 512;
        target.Available = 1023;
        const std::optional<TJobRefusal> refusal = CheckCopy(Listing(items), target);
        QVERIFY(refusal);
        // The first root cluster belongs to the new volume already, so only the other two are
        // charged: 2 * 512 = 1024.
        QCOMPARE(refusal->Needed, qint64(1024));
        target.Available = 1024;
        QVERIFY(!CheckCopy(Listing(items), target));
    }

    // A copy onto a volume with files frees what it replaces; files it only
    // adds get no such credit, and the volume is asked only when room is short.
    void copyOnlyCountsReplacedFiles()
    {
        int asked = 0;
        TTargetVolume target;
        target.NewVolume = false;
        target.ClusterSize = 4096;
        // The callback gives the size of the file now at that path, or -1 if there is none. It
        // counts its calls so that the test can see when the volume is consulted.
        target.Replaced = [&asked](const QString& path) {
            ++asked;
            return path == u"boot.wim" ? qint64(8000) : qint64(-1);
        };
        const QList<TImageItem> items = Listing({"boot.wim:9000", "new.txt:100"});
        target.Available = qint64(1) << 20;
        QVERIFY(!CheckCopy(items, target));
        // With 1 MiB available the 16384 bytes fit without any credit, so the existing files need
        // not be looked up.
        QCOMPARE(asked, 0);

        // 12 KiB and 4 KiB needed; 8 KiB freed by replacing boot.wim.
        target.Available = 8192;
        // 9000 bytes take three clusters and 100 bytes one, 16384 in all. The old 8000 bytes give
        // back two clusters, 8192, which with the 8192 available is just enough.
        QVERIFY(!CheckCopy(items, target));
        // One question for each of the two files.
        QCOMPARE(asked, 2);
        target.Available = 8191;
        const std::optional<TJobRefusal> refusal = CheckCopy(items, target);
        QVERIFY(refusal);
        // Needed stays the full amount, and the credit is added to Available instead: 16383
        // against 16384.
        QCOMPARE(refusal->Needed, qint64(16384));
        QCOMPARE(refusal->Available, qint64(8191 + 8192));
    }

    // The listing through the archive library: every item with its size, in
    // the order the extraction creates them.
    void listsImage()
    {
        const QString source = work_.filePath(QStringLiteral("list"));
        WriteFile(source + QStringLiteral("/boot/bcd"), QByteArray(3000, 'b'));
        WriteFile(source + QStringLiteral("/readme.txt"), "hello\n");
        // A folder without files must still be listed, although CheckCopy() makes nothing of it.
        QVERIFY(QDir().mkpath(source + QStringLiteral("/empty")));
        const QString image = work_.filePath(QStringLiteral("list.iso"));
        QVERIFY(fixture::Run(QStringLiteral("genisoimage"), {"-quiet", "-udf", "-o", image, source}));

        QStringList seen;
        for (const TImageItem& item : ListImageItems(LoadedArchiveLibrary(), image))
            seen << (item.IsFolder ? item.Path + u'/'
                                   : QStringLiteral("%1:%2").arg(item.Path).arg(item.Size));
        // The comparison covers order as well: a folder comes before its contents, and names are
        // sorted within their folder.
        QCOMPARE(seen, (QStringList {"boot/", "boot/bcd:3000", "empty/", "readme.txt:6"}));
    }

    // What FAT32 cannot take, found in a real image.
    void imageRules_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<TJobRule>("rule");
        QTest::addColumn<QStringList>("refused");
        // The image holds its names sorted: README.txt comes first.
        QTest::newRow("case") << QStringList {"Readme.TXT", "README.txt", "readme.txt"} << TJobRule::SameNames
                              << QStringList {"Readme.TXT = README.txt", "readme.txt = README.txt"};
        QTest::newRow("folders") << QStringList {"DIR/x.txt", "Dir/x.txt"} << TJobRule::SameNames
                                 << QStringList {"Dir/x.txt = DIR/x.txt"};
        // "dup." is refused for its dot, not as a second "dup".
        QTest::newRow("dot") << QStringList {"dup", "dup."} << TJobRule::BadNames << QStringList {"dup."};
        QTest::newRow("characters and a blank")
            << QStringList {"<>|_", "trail "} << TJobRule::BadNames << QStringList {"<>|_", "trail "};
        // The blank sorts before the L, so the long name comes first and takes the alias, as in
        // the refused order of the list test.
        QTest::newRow("alias") << QStringList {"1 long name.txt", "1LONGN~1.TXT"} << TJobRule::SameNames
                               << QStringList {"1LONGN~1.TXT = 1 long name.txt"};
    }
    void imageRules()
    {
        QFETCH(QStringList, files);
        QFETCH(TJobRule, rule);
        QFETCH(QStringList, refused);
        // The row's name serves as folder and image name, which keeps the rows' files apart. The
        // folder must tell upper from lower case, or the names under test would overwrite each
        // other.
        const QString source = work_.filePath(QTest::currentDataTag());
        for (const QString& file : files)
            WriteFile(source + u'/' + file, file.toUtf8());
        const QString image = source + QStringLiteral(".iso");
        QVERIFY(fixture::Run(QStringLiteral("genisoimage"), {"-quiet", "-udf", "-o", image, source}));

        TTargetVolume target;
        target.Available = qint64(1) << 30;
        const std::optional<TJobRefusal> refusal
            = CheckCopy(ListImageItems(LoadedArchiveLibrary(), image), target);
        QVERIFY(refusal);
        QCOMPARE(refusal->Rule, rule);
        QCOMPARE(Refused(*refusal), refused);
    }

    void imageUnusable_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error"); // %1: the file
        QTest::newRow("ISO 9660 without UDF") << "plain"
                                              << "%1 is not a UDF image";
        QTest::newRow("not an image") << "random"
                                      << "%1 is not a UDF image";
        QTest::newRow("empty file") << "empty"
                                    << "%1 is not a UDF image";
        // The text after the colon is left open, since the test compares only the start of the
        // message.
        QTest::newRow("cut short") << "truncated"
                                   << "%1 is damaged: ";
        QTest::newRow("missing") << "missing"
                                 << "Cannot open file %1: No such file or directory";
    }
    void imageUnusable()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        const QString source = work_.filePath(QStringLiteral("unusable"));
        // The data alone is 3 MiB, so an image cut to 2 MiB further down is sure to lose part of
        // it, while its beginning still marks it as UDF.
        WriteFile(source + QStringLiteral("/a/data.bin"), QByteArray(3 << 20, 'd'));
        // No branch below handles "missing", so for that row nothing is created at this path.
        const QString path = work_.filePath(kind + QStringLiteral(".iso"));
        if (kind == u"plain")
            QVERIFY(fixture::Run(QStringLiteral("genisoimage"), {"-quiet", "-o", path, source}));
        if (kind == u"random")
            WriteFile(path, QByteArray(1 << 20, '\x5a'));
        if (kind == u"empty")
            WriteFile(path, {});
        if (kind == u"truncated") {
            QVERIFY(fixture::Run(QStringLiteral("genisoimage"), {"-quiet", "-udf", "-o", path, source}));
            QVERIFY(QFile::resize(path, 2 << 20));
        }
        const QString text = ErrorOf([&] { ListImageItems(LoadedArchiveLibrary(), path); });
        QVERIFY2(text.startsWith(error.arg(path)), qPrintable(text));
    }

private:
    // Shared by all tests and removed with the test object, so files of one test stay until the
    // end of the run.
    QTemporaryDir work_;
    std::unique_ptr<SevenZipLibrary> library_;
};

// Supplies main(). The moc output is included below it because the Q_OBJECT class is defined in a
// source file rather than a header.
QTEST_MAIN(TestJobCheck)
#include "tst_jobcheck.moc"
