/*
 * Table-driven checks of how a command gets administrator rights, how pkexec's refusals are told
 * from a program's own exit, who called through pkexec, and how a volume is mounted for that user.
 * QTest runs each slot once per row of its partner ending in _data, and QFETCH reads the columns
 * by name, so names and types must agree in both. Rights and ids are passed in as plain values,
 * and nothing is mounted. Only the caller rows depend on the accounts of the system running the
 * test.
 */
#include "platform/Error.h"
#include "platform/MountOptions.h"
#include "platform/Privileged.h"
#include "tests/TestSupport.h"

#include <QTest>
#include <sys/mount.h>

class TestPrivileged : public QObject {
    Q_OBJECT

private slots:
    void arguments_data()
    {
        QTest::addColumn<bool>("root");
        QTest::addColumn<QString>("pkexec");
        QTest::addColumn<QStringList>("expected"); // empty: refused
        // Must stay equal to the list in arguments(): a row carries only the expected result, not
        // the command it was made from.
        const QStringList command {"/usr/local/libexec/stickwright/diskpart", "/s", "/tmp/~a1B2c3.TMP"};
        QTest::newRow("root runs it itself") << true << QString() << command;
        QTest::newRow("root needs no pkexec") << true << QStringLiteral("/usr/bin/pkexec") << command;
        // pkexec's path goes in front and the command follows unchanged, so three items become
        // four.
        QTest::newRow("a user goes through pkexec")
            << false << QStringLiteral("/usr/bin/pkexec") << QStringList {"/usr/bin/pkexec"} + command;
        QTest::newRow("a user without pkexec") << false << QString() << QStringList();
    }
    void arguments()
    {
        QFETCH(bool, root);
        QFETCH(QString, pkexec);
        QFETCH(QStringList, expected);
        const QStringList command {"/usr/local/libexec/stickwright/diskpart", "/s", "/tmp/~a1B2c3.TMP"};
        const platform::Privileges privileges {root, pkexec};
        // An empty list can stand for refusal because an accepted command has at least its own
        // three items.
        if (expected.isEmpty()) {
            QCOMPARE(ErrorOf([&] { platform::PrivilegedArguments(command, privileges); }),
                QStringLiteral("pkexec is not installed, so administrator rights cannot be asked for."));
            return;
        }
        QCOMPARE(platform::PrivilegedArguments(command, privileges), expected);
    }

    void refusal_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("refusal");
        // An empty refusal means the exit was the program's own, whether it succeeded or failed.
        QTest::newRow("the program's success")
            << 0 << QByteArray("DiskPart successfully assigned") << QString();
        QTest::newRow("the program's failure")
            << 1 << QByteArray("DiskPart has encountered an error") << QString();
        QTest::newRow("killed") << -1 << QByteArray() << QString();
        QTest::newRow("dialog dismissed") << 126
                                          << QByteArray("Error executing command as another user: "
                                                        "Request dismissed\n")
                                          << QStringLiteral("the authorisation was cancelled.");
        // Exit code 127 covers several cases, so the output decides: "Not authorized" gets a fixed
        // sentence, other text is quoted.
        QTest::newRow("not authorised")
            << 127
            << QByteArray("Error executing command as another user: Not authorized\n\n"
                          "This incident has been reported.\n")
            << QStringLiteral("the authorisation was refused.");
        // The leading newline and the two spaces are skipped, the first line with text is quoted,
        // and "more" is dropped.
        QTest::newRow("no agent, first line given")
            << 127
            << QByteArray(
                   "\n  Error creating textual authentication agent: Error opening current controlling "
                   "terminal for the process (`/dev/tty'): No such device or address\nmore\n")
            << QStringLiteral(
                   "administrator rights could not be obtained: Error creating textual authentication "
                   "agent: Error opening current controlling terminal for the process (`/dev/tty'): "
                   "No such device or address");
        // With nothing to quote, the sentence ends in a full stop instead of a colon. QTest stores
        // a bare literal as a QString, so it fits the column.
        QTest::newRow("127 without a word")
            << 127 << QByteArray() << "administrator rights could not be obtained.";
    }
    void refusal()
    {
        QFETCH(int, exitCode);
        QFETCH(QByteArray, output);
        QFETCH(QString, refusal);
        QCOMPARE(platform::PkexecRefusal(exitCode, output), refusal);
    }

    void caller_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<uint>("uid");
        QTest::addColumn<uint>("gid");
        // The u suffix matters: QTest rejects a value whose type differs from the column's.
        QTest::newRow("root") << QByteArray("0") << true << 0u << 0u;
        // Needs an account with this number whose primary group has the same number.
        QTest::newRow("nobody, with its group") << QByteArray("65534") << true << 65534u << 65534u;
        // A well-formed number that fails only because no account has it.
        QTest::newRow("no such user") << QByteArray("4000000") << false << 0u << 0u;
        QTest::newRow("empty") << QByteArray("") << false << 0u << 0u;
        QTest::newRow("name, not number") << QByteArray("nobody") << false << 0u << 0u;
        QTest::newRow("negative") << QByteArray("-1") << false << 0u << 0u;
        // 2^32 - 1 is -1 as an unsigned 32-bit id, which system calls such as chown take as "leave
        // unchanged".
        QTest::newRow("the invalid id") << QByteArray("4294967295") << false << 0u << 0u;
        // 2^32 cut to 32 bits would be 0, so the range has to be checked before narrowing.
        QTest::newRow("past 32 bits, wrapping to root") << QByteArray("4294967296") << false << 0u << 0u;
        // Lenient parsing in the manner of strtoul would read this row and the next two as 0,
        // which is root.
        QTest::newRow("blank before") << QByteArray(" 0") << false << 0u << 0u;
        QTest::newRow("text after") << QByteArray("0x") << false << 0u << 0u;
        QTest::newRow("plus sign") << QByteArray("+0") << false << 0u << 0u;
    }
    void caller()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, valid);
        QFETCH(uint, uid);
        QFETCH(uint, gid);
        if (!valid) {
            QCOMPARE(ErrorOf([&] { platform::PkexecCaller(value.constData()); }),
                QStringLiteral("PKEXEC_UID \"%1\" does not name a user of this system.")
                    .arg(QString::fromLatin1(value)));
            return;
        }
        const std::optional<platform::UserIds> owner = platform::PkexecCaller(value.constData());
        // Ends the slot on an empty optional, so the lines below only run with a value.
        QVERIFY(owner);
        QCOMPARE(uint(owner->uid), uid);
        QCOMPARE(uint(owner->gid), gid);
    }

    // Null is what getenv gives for an unset variable: no caller, and no error. An empty string is
    // an error, as the "empty" row shows.
    void noPkexecNoCaller() { QVERIFY(!platform::PkexecCaller(nullptr)); }

    void mountOptions_data()
    {
        QTest::addColumn<QString>("fsType");
        QTest::addColumn<bool>("owned");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("data");
        // The ids come from mountOptions(); they differ so that a swapped uid and gid would show.
        QTest::newRow("fat32 for a user")
            << "vfat" << true << QByteArray("vfat") << QByteArray("utf8,uid=1001,gid=1002");
        QTest::newRow("fat32 for root") << "vfat" << false << QByteArray("vfat") << QByteArray("utf8");
        QTest::newRow("old fat name")
            << "msdos" << true << QByteArray("vfat") << QByteArray("utf8,uid=1001,gid=1002");
        QTest::newRow("exfat") << "exfat" << true << QByteArray("exfat") << QByteArray("uid=1001,gid=1002");
        QTest::newRow("ntfs by the kernel's driver")
            << "ntfs" << true << QByteArray("ntfs3") << QByteArray("uid=1001,gid=1002");
        // ext4 records owners on the disk itself, so no uid or gid is passed even when an owner is
        // given.
        QTest::newRow("ext4 keeps its owners") << "ext4" << true << QByteArray("ext4") << QByteArray();
    }
    void mountOptions()
    {
        QFETCH(QString, fsType);
        QFETCH(bool, owned);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, data);
        const platform::MountOptions options = platform::VolumeMountOptions(
            fsType, owned ? std::optional(platform::UserIds {1001, 1002}) : std::nullopt);
        QCOMPARE(options.type, type);
        QCOMPARE(options.data, data);
        // Compared whole, so a missing or an extra flag fails. These two make set-user-ID bits and
        // device nodes on the volume ineffective.
        QCOMPARE(options.flags, (unsigned long)(MS_NOSUID | MS_NODEV));
    }
};

QTEST_GUILESS_MAIN(TestPrivileged)
#include "tst_privileged.moc"
