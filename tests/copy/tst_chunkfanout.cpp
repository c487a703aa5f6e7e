#include "copy/ChunkFanOut.h"
#include "platform/Error.h"

#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Keeps what it is given as "item:data|digest" text; fails at the item named
// FailAt; sleeps Delay per chunk, or waits at each chunk until Gate is set.
class TRecordingSink final : public TFanOutSink {
public:
    QString Text;
    QString FailAt;
    std::chrono::milliseconds Delay {0};
    const std::atomic<bool>* Gate = nullptr;
    int Abandoned = 0;
    // The chunks the producer has sent, and the most of them sent but not
    // yet written seen at a write.
    const std::atomic<int>* Sent = nullptr;
    std::atomic<int> Written {0};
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
        while (Gate && !*Gate)
            std::this_thread::sleep_for(1ms);
        if (Sent)
            MostAhead = std::max(MostAhead, Sent->load() - Written);
        ++Written;
        Text += QString::fromLatin1(Data);
    }
    void EndItem(quint64 Digest) override { Text += u'|' + QString::number(Digest); }
    void Abandon() noexcept override { ++Abandoned; }
};

void Send(TChunkFanOut& fanOut, const QString& item, const QList<QByteArray>& chunks, quint64 digest)
{
    fanOut.BeginItem(item);
    for (const QByteArray& chunk : chunks)
        fanOut.Write(chunk);
    fanOut.EndItem(digest);
}

} // namespace

// Several targets written from one stream, each on its own thread.
class TestChunkFanOut : public QObject {
    Q_OBJECT

private slots:
    // Every target gets every item whole and in order, with the producer's
    // digest; one that fails is dropped, with its reason, and the others go
    // on.
    void everyTargetGetsTheStream()
    {
        TRecordingSink fast, slow, failing;
        slow.Delay = 5ms;
        failing.FailAt = QStringLiteral("b");
        {
            TChunkFanOut fanOut({&fast, &slow, &failing}, 4);
            Send(fanOut, QStringLiteral("a"), {"12", "34", "56"}, 1);
            Send(fanOut, QStringLiteral("b"), {"78"}, 2);
            Send(fanOut, QStringLiteral("c"), {"9"}, 3);
            QVERIFY(fanOut.Finish());
            QVERIFY(fanOut.AnyAlive());
            QVERIFY(!fanOut.AllFailed());
            QVERIFY(!fanOut.Failure(0));
            QVERIFY(!fanOut.Failure(1));
            QVERIFY(fanOut.Failure(2));
            QCOMPARE(platform::ErrorText(fanOut.Failure(2)), QStringLiteral("cannot create b"));
        }
        QCOMPARE(fast.Text, QStringLiteral("a:123456|1b:78|2c:9|3"));
        QCOMPARE(slow.Text, fast.Text);
        QCOMPARE(failing.Text, QStringLiteral("a:123456|1"));
        QCOMPARE(failing.Abandoned, 1);
        QCOMPARE(fast.Abandoned, 0);
    }

    // Once every target has failed the producer is told to stop, with the
    // first target's reason.
    void everyTargetFails()
    {
        TRecordingSink one, two;
        one.FailAt = two.FailAt = QStringLiteral("a");
        TChunkFanOut fanOut({&one, &two}, 1024);
        QVERIFY(fanOut.BeginItem(QStringLiteral("a")));
        QVERIFY(fanOut.Finish());
        QVERIFY(!fanOut.AnyAlive());
        QVERIFY(!fanOut.Write("1"));
        QVERIFY(!fanOut.EndItem());
        QCOMPARE(platform::ErrorText(fanOut.AllFailed()), QStringLiteral("cannot create a"));
        QCOMPARE(fanOut.AllFailed(), fanOut.Failure(0));
    }

    // The producer runs ahead of a slow target by the limit at most: with
    // room for two chunks, two chunks are sent and not
    // yet written.
    void slowTargetHoldsTheProducerBack()
    {
        TRecordingSink slow;
        slow.Delay = 5ms;
        std::atomic<int> sent {0};
        slow.Sent = &sent;
        const QByteArray chunk(64 << 10, 'x');
        TChunkFanOut fanOut({&slow}, 2 * chunk.size());
        fanOut.BeginItem(QStringLiteral("x"));
        for (int i = 0; i < 20; ++i) {
            fanOut.Write(chunk);
            ++sent;
        }
        fanOut.EndItem();
        QVERIFY(fanOut.Finish());
        QCOMPARE(slow.Text.size(), 2 + 20 * chunk.size() + 2);
        QVERIFY2(slow.MostAhead <= 2, qPrintable(QString::number(slow.MostAhead)));
    }

    // Stopped inside an item: what is queued is dropped, not written, and
    // every target drops what is unfinished.
    void stopDropsWhatIsQueued()
    {
        TRecordingSink slow, other;
        slow.Delay = 20ms;
        {
            TChunkFanOut fanOut({&slow, &other}, 1 << 20);
            Send(fanOut, QStringLiteral("whole"), {"1"}, 0);
            fanOut.BeginItem(QStringLiteral("cut"));
            fanOut.Write("2");
            QTRY_COMPARE(slow.Written.load(), 2);
            QTRY_COMPARE(other.Written.load(), 2);
            for (int i = 0; i < 20; ++i)
                fanOut.Write("3");
        }
        QVERIFY2(slow.Written < 22, qPrintable(slow.Text));
        QVERIFY(slow.Text.startsWith(QStringLiteral("whole:1|0cut:2")));
        QCOMPARE(slow.Abandoned, 1);
        QCOMPARE(other.Abandoned, 1);
    }

    // A stop ends the producer's wait for a target that takes nothing more.
    void stopEndsTheWait()
    {
        TRecordingSink stuck;
        std::atomic<bool> gate {false};
        stuck.Gate = &gate;
        std::atomic<bool> stopped {false};
        {
            TChunkFanOut fanOut({&stuck}, 4, [&] { return stopped.load(); });
            QVERIFY(fanOut.BeginItem(QStringLiteral("x")));
            QVERIFY(fanOut.Write("1234"));
            std::jthread stopper([&] {
                std::this_thread::sleep_for(100ms);
                stopped = true;
            });
            // At the limit until the target has written the first chunk.
            QVERIFY(!fanOut.Write("5678"));
            QVERIFY(!fanOut.Finish());
            QVERIFY(fanOut.AnyAlive());
            gate = true;
        }
        QCOMPARE(stuck.Text, QStringLiteral("x:1234"));
        QCOMPARE(stuck.Abandoned, 1);
    }
};

QTEST_GUILESS_MAIN(TestChunkFanOut)
#include "tst_chunkfanout.moc"
