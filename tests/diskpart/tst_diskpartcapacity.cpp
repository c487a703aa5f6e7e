// The capacity probe over made-up disks: honest ones, and the ways
// counterfeit and failing sticks lose what is written past their real size.

#include "Capacity.h"

#include <QHash>
#include <QTest>
#include <cerrno>

namespace {

constexpr qint64 Block = 4096;
constexpr qint64 MiB = 1 << 20;
constexpr qint64 GiB = qint64(1) << 30;

enum class Model {
    Honest,
    Wraps, // an address past the real size lands on its remainder
    DropsWrites, // writes past the real size vanish; reads give zeros
    KeepsOldData, // writes past the real size vanish; reads give what was there
    FailsReads, // reads past the real size fail
    FailsWrites, // writes past the real size fail
};

class MadeUpDisk : public diskpart::ProbeDevice {
public:
    MadeUpDisk(Model model, qint64 real)
        : m_model(model)
        , m_real(real)
    {
    }
    int Write(qint64 offset, const QByteArray& block) override
    {
        if (m_model == Model::Honest || offset + block.size() <= m_real)
            m_blocks.insert(offset, block);
        else if (m_model == Model::Wraps)
            m_blocks.insert(offset % m_real, block);
        else if (m_model == Model::FailsWrites)
            return EIO;
        return 0;
    }
    int Flush() override { return 0; }
    int Read(qint64 offset, QByteArray& block) override
    {
        const bool past = m_model != Model::Honest && offset + block.size() > m_real;
        if (past && m_model == Model::FailsReads)
            return EIO;
        if (past && m_model == Model::KeepsOldData) {
            block.fill('\xa5');
            return 0;
        }
        block = m_blocks.value(
            past && m_model == Model::Wraps ? offset % m_real : offset, QByteArray(block.size(), '\0'));
        return 0;
    }

private:
    Model m_model;
    qint64 m_real;
    QHash<qint64, QByteArray> m_blocks;
};

} // namespace

class TestDiskpartCapacity : public QObject {
    Q_OBJECT

private slots:
    // The places probed: every power of two and the block below it, the
    // first and last block, a spread over the disk; aligned, in order.
    void offsets()
    {
        const qint64 size = 64 * GiB + 12345 * Block;
        const QList<qint64> offsets = diskpart::ProbeOffsets(size, Block);
        QCOMPARE(offsets.first(), qint64(0));
        QCOMPARE(offsets.last(), size - Block);
        for (qint64 power = MiB; power < size; power *= 2) {
            QVERIFY2(offsets.contains(power), qPrintable(QString::number(power)));
            QVERIFY2(offsets.contains(power - Block), qPrintable(QString::number(power)));
        }
        for (qsizetype i = 1; i < offsets.size(); ++i)
            QVERIFY(offsets[i] > offsets[i - 1] && offsets[i] % Block == 0);
        QVERIFY(offsets.size() >= 2 * 17 + 31);
        QCOMPARE(diskpart::ProbeOffsets(Block - 1, Block), QList<qint64>());
    }

    // What the probe finds on each kind of disk. `real` is the size that
    // holds data; `slack` how far past it the finding may lie (the
    // narrowing stops at 1 MiB).
    void findings_data()
    {
        QTest::addColumn<Model>("model");
        QTest::addColumn<qint64>("reported");
        QTest::addColumn<qint64>("real");
        QTest::addColumn<qint64>("slack");
        QTest::addColumn<diskpart::CapacityFinding::Kind>("kind");
        using Kind = diskpart::CapacityFinding::Kind;
        QTest::newRow("honest 64 GiB") << Model::Honest << 64 * GiB << 64 * GiB << qint64(0) << Kind::Whole;
        QTest::newRow("honest, odd size") << Model::Honest << 7 * GiB + 3 * MiB + 512
                                          << 7 * GiB + 3 * MiB + 512 << qint64(0) << Kind::Whole;
        QTest::newRow("64 GiB wrapping at 8 GiB")
            << Model::Wraps << 64 * GiB << 8 * GiB << qint64(0) << Kind::Smaller;
        QTest::newRow("4 GiB wrapping at 1 GiB")
            << Model::Wraps << 4 * GiB << GiB << qint64(0) << Kind::Smaller;
        QTest::newRow("writes past 1 GiB vanish")
            << Model::DropsWrites << 4 * GiB << GiB << qint64(0) << Kind::Smaller;
        QTest::newRow("writes past 7 GB vanish")
            << Model::DropsWrites << 64 * GiB << qint64(7'000'000'000) << MiB << Kind::Smaller;
        QTest::newRow("old data past 3 GB")
            << Model::KeepsOldData << 32 * GiB << qint64(3'000'000'000) << MiB << Kind::Smaller;
        QTest::newRow("reads past 1 GiB fail")
            << Model::FailsReads << 4 * GiB << GiB << qint64(0) << Kind::Smaller;
        QTest::newRow("reads past 5 GB fail")
            << Model::FailsReads << 16 * GiB << qint64(5'000'000'000) << MiB << Kind::Smaller;
        QTest::newRow("writes past 2 GiB fail")
            << Model::FailsWrites << 8 * GiB << 2 * GiB << qint64(0) << Kind::WriteFails;
    }
    void findings()
    {
        QFETCH(Model, model);
        QFETCH(qint64, reported);
        QFETCH(qint64, real);
        QFETCH(qint64, slack);
        QFETCH(diskpart::CapacityFinding::Kind, kind);
        MadeUpDisk disk(model, real);
        const diskpart::CapacityFinding found
            = diskpart::ProbeCapacity(disk, reported, Block, 0x1234'5678'9abc);
        QCOMPARE(found.kind, kind);
        const qint64 at = kind == diskpart::CapacityFinding::Kind::WriteFails ? found.failingAt : found.holds;
        QVERIFY2(at >= real && at <= real + slack,
            qPrintable(QStringLiteral("found %1, real %2").arg(at).arg(real)));
    }

    // Blocks differ by place and by run, and carry both.
    void taggedBlocks()
    {
        const QByteArray first = diskpart::TaggedBlock(7, 0, Block);
        QCOMPARE(first.size(), Block);
        QCOMPARE(diskpart::TaggedBlock(7, 0, Block), first);
        QVERIFY(diskpart::TaggedBlock(7, Block, Block) != first);
        QVERIFY(diskpart::TaggedBlock(8, 0, Block) != first);
        QVERIFY(first.mid(24).count('\0') < 64);
    }
};

QTEST_GUILESS_MAIN(TestDiskpartCapacity)
#include "tst_diskpartcapacity.moc"
