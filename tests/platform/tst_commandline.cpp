/*
 * Checks the splitting of a command line into arguments and the quoting that builds one, following
 * the backslash and quote conventions known from Windows command lines. The first word, the
 * program, has simpler rules than the arguments after it, which is why it has a quoting function
 * of its own. A table fixes how lines are split, and a second test quotes values and splits them
 * again, so the two directions must agree.
 */
#include "platform/CommandLine.h"

#include <QTest>

class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    void split_data()
    {
        QTest::addColumn<QString>("commandLine");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("plain") << QStringLiteral("prog a b") << QStringList {"prog", "a", "b"};
        QTest::newRow("blanks and tabs")
            << QStringLiteral("  prog \t a   b  ") << QStringList {"prog", "a", "b"};
        // An empty line has no program either: the list is empty, not a list of one empty string.
        QTest::newRow("empty") << QString() << QStringList {};
        QTest::newRow("quoted program with blank")
            << QStringLiteral("\"/opt/my tools/dp\" /s x") << QStringList {"/opt/my tools/dp", "/s", "x"};
        // The line is C:\a\"b c. In the program's word a backslash escapes nothing and a quote
        // further in is kept as it stands, so the blank still ends the word.
        QTest::newRow("program backslashes literal")
            << QStringLiteral("C:\\a\\\"b c") << QStringList {"C:\\a\\\"b", "c"};
        QTest::newRow("quoted argument") << QStringLiteral("p \"a b\" c") << QStringList {"p", "a b", "c"};
        QTest::newRow("quotes inside a word") << QStringLiteral("p a\"b c\"d") << QStringList {"p", "ab cd"};
        // Quotes with nothing between them still make an argument.
        QTest::newRow("empty quoted argument") << QStringLiteral("p \"\" x") << QStringList {"p", "", "x"};
        // Two backslashes before a quote give one, and the quote keeps its meaning: it opens a
        // part in which the blank does not separate.
        QTest::newRow("2n backslashes before quote")
            << QStringLiteral("p a\\\\\"b c\"") << QStringList {"p", "a\\b c"};
        // Three backslashes before a quote give one backslash and a literal quote. No quoted part
        // is open, so the next blank ends the argument.
        QTest::newRow("2n+1 backslashes before quote")
            << QStringLiteral("p a\\\\\\\"b c") << QStringList {"p", "a\\\"b", "c"};
        QTest::newRow("backslashes without quote literal")
            << QStringLiteral("p a\\\\b\\") << QStringList {"p", "a\\\\b\\"};
        // Inside quotes a doubled quote stands for one and does not close the part, so the blank
        // after b still belongs to the argument.
        QTest::newRow("doubled quote inside quotes")
            << QStringLiteral("p \"a\"\"b c\"") << QStringList {"p", "a\"b c"};
        QTest::newRow("unclosed quote runs to the end")
            << QStringLiteral("p \"a b") << QStringList {"p", "a b"};
    }
    void split()
    {
        QFETCH(QString, commandLine);
        QFETCH(QStringList, arguments);
        QCOMPARE(platform::SplitCommandLine(commandLine), arguments);
    }

    void quoteRoundTrip_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::newRow("plain") << QStringLiteral("/tmp/~abc.TMP");
        QTest::newRow("blank") << QStringLiteral("/tmp/my dir/~a.TMP");
        QTest::newRow("quote") << QStringLiteral("/tmp/a\"b");
        // Backslashes at the end are the risky case: a closing quote put right after them would be
        // read as escaped unless they are doubled.
        QTest::newRow("trailing backslashes") << QStringLiteral("C:\\dir\\\\");
        QTest::newRow("backslashes before quote") << QStringLiteral("a\\\\\"b");
        // Has to be written as a pair of quotes, or the split would return two entries instead of
        // three.
        QTest::newRow("empty") << QString();
    }
    void quoteRoundTrip()
    {
        QFETCH(QString, argument);
        const QString program = platform::QuoteProgram(QStringLiteral("/opt/my tools/diskpart"));
        const QString line = program + QStringLiteral(" /s ") + platform::QuoteArgument(argument);
        QCOMPARE(platform::SplitCommandLine(line),
            (QStringList {QStringLiteral("/opt/my tools/diskpart"), QStringLiteral("/s"), argument}));
    }

    void programWithQuoteCannotBeQuoted()
    {
        // Backslashes are literal in the program's word, so a quote in it cannot be escaped. An
        // empty result reports that.
        QVERIFY(platform::QuoteProgram(QStringLiteral("/tmp/a\"b")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
