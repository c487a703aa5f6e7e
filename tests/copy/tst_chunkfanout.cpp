#include "copy/ChunkFanOut.h"
#include "platform/Error.h"

#include <QTest>
#include <atomic>
#include <chrono>

namespace {

// Keeps what it is given as "item:data|" text; fails at the item named
// FailAt; sleeps Delay per chunk.
class TRecordingSink final : public TFanOutSink {
public:
    QString Text;
    QString FailAt;
    std::chrono::milliseconds Delay {0};
    int Abandoned = 0;
    // The chunks the producer has sent, and the most of them sent but not
    // yet written seen at a write.
    const std::atomic<int>* Sent = nullptr;
    int Written = 0;
    int MostAhead = 0;

    void BeginItem(const QString& Item) override
    {
        if (Item == FailAt)
            throw platform::Error(QStringLiteral("cannot create ") + Item);
        Text += Item + u':';
    }
    void Write(const QByteArray& Data) override
    {
        std::this_thread::sleep_for(Delay);
        if (Sent)
            MostAhead = std::max(MostAhead, Sent->load() - Written);
        ++Written;
        Text += QString::fromLatin1(Data);
    }
    void EndItem() override { Text += u'|'; }
    void Abandon() noexcept override { ++Abandoned; }
};

QString FailureText(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return platform::ErrorText(error);
    }
}

void Send(TChunkFanOut& fanOut, const QString& item, const QList<QByteArray>& chunks)
{
    fanOut.BeginItem(item);
    for (const QByteArray& chunk : chunks)
        fanOut.Write(chunk);
    fanOut.EndItem();
}

} // namespace

// Several targets written from one stream, each on its own thread.
class TestChunkFanOut : public QObject {
    Q_OBJECT

private slots:
    // Every target gets every item whole and in order; one that fails is
    // dropped, with its reason, and the others go on.
    void everyTargetGetsTheStream()
    {
        TRecordingSink fast, slow, failing;
        slow.Delay = std::chrono::milliseconds(5);
        failing.FailAt = QStringLiteral("b");
        {
            TChunkFanOut fanOut({&fast, &slow, &failing}, 4);
            Send(fanOut, QStringLiteral("a"), {"12", "34", "56"});
            Send(fanOut, QStringLiteral("b"), {"78"});
            Send(fanOut, QStringLiteral("c"), {"9"});
            fanOut.Finish();
            QVERIFY(fanOut.AnyAlive());
            QVERIFY(!fanOut.Failure(0));
            QVERIFY(!fanOut.Failure(1));
            QVERIFY(fanOut.Failure(2));
            QCOMPARE(FailureText(fanOut.Failure(2)), QStringLiteral("cannot create b"));
        }
        QCOMPARE(fast.Text, QStringLiteral("a:123456|b:78|c:9|"));
        QCOMPARE(slow.Text, fast.Text);
        QCOMPARE(failing.Text, QStringLiteral("a:123456|"));
        QCOMPARE(failing.Abandoned, 1);
        QCOMPARE(fast.Abandoned, 0);
    }

    // The producer runs ahead of a slow target by the limit at most: with
    // 8 bytes of 4-byte chunks, two chunks are sent and not yet written.
    void slowTargetHoldsTheProducerBack()
    {
        TRecordingSink slow;
        slow.Delay = std::chrono::milliseconds(5);
        std::atomic<int> sent {0};
        slow.Sent = &sent;
        TChunkFanOut fanOut({&slow}, 8);
        fanOut.BeginItem(QStringLiteral("x"));
        for (int i = 0; i < 20; ++i) {
            fanOut.Write("1234");
            ++sent;
        }
        fanOut.EndItem();
        fanOut.Finish();
        QCOMPARE(slow.Text.size(), 2 + 80 + 1);
        QVERIFY2(slow.MostAhead <= 2, qPrintable(QString::number(slow.MostAhead)));
    }

    // Stopped inside an item: every target drops what is unfinished.
    void stopInsideAnItem()
    {
        TRecordingSink one, two;
        {
            TChunkFanOut fanOut({&one, &two}, 1024);
            Send(fanOut, QStringLiteral("whole"), {"1"});
            fanOut.BeginItem(QStringLiteral("cut"));
            fanOut.Write("2");
        }
        QCOMPARE(one.Text, QStringLiteral("whole:1|cut:2"));
        QCOMPARE(one.Abandoned, 1);
        QCOMPARE(two.Abandoned, 1);
    }
};

QTEST_GUILESS_MAIN(TestChunkFanOut)
#include "tst_chunkfanout.moc"
