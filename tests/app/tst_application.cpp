/*
 * Checks that exceptions leaving an event handler or a guarded click handler become message boxes
 * while the program keeps running, and that Yes/No boxes return the answer given. Most tests
 * install a scoped handler that records the request and answers at once, so no box waits for a
 * user; the last one drives the real box by keyboard. main creates the application before any test
 * runs and sets the title that the error box's caption is compared with.
 */
#include "platform/Application.h"
#include "platform/Error.h"
#include "platform/MessageBox.h"

#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <stdexcept>

namespace {

// Throws from its event handler, the way a failing window handler would.
class Thrower : public QObject {
public:
    // The event type picks the exception: User throws the program's own error, User + 1 a plain
    // standard one. Other events take the normal QObject path.
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::User)
            throw platform::Error(QStringLiteral("Cannot open /dev/sdz: No medium found"));
        if (event->type() == QEvent::Type(QEvent::User + 1))
            throw std::runtime_error("out of range");
        return QObject::event(event);
    }
};

} // namespace

class TestApplication : public QObject {
    Q_OBJECT

private slots:
    // Each row runs the test of the same name once, with the event type to post and the text the
    // box must show.
    void escapedErrorShownAndLoopGoesOn_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("text");
        QTest::newRow("program error") << int(QEvent::User) << "Cannot open /dev/sdz: No medium found";
        QTest::newRow("standard exception") << int(QEvent::User + 1) << "out of range";
    }
    void escapedErrorShownAndLoopGoesOn()
    {
        QFETCH(int, type);
        QFETCH(QString, text);
        QList<platform::MessageBoxRequest> shown;
        platform::ScopedMessageBoxHandler handler([&](const platform::MessageBoxRequest& request) {
            shown << request;
            return platform::MessageResult::Ok;
        });
        Thrower thrower;
        // Posted rather than sent, so the exception is thrown while the event loop delivers it,
        // not inside this call. The event queue takes ownership of the event.
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::Type(type)));
        bool later = false;
        // This flag can only be set by a loop that still runs, which QTRY_VERIFY does until it
        // turns true or times out.
        QTimer::singleShot(0, [&] { later = true; });
        QTRY_VERIFY(later);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().Text, text);
        // The error carries no caption; this is the title set in main.
        QCOMPARE(shown.first().Caption, QStringLiteral("Morvane - Stickwright"));
        QCOMPARE(shown.first().Icon, platform::MessageIcon::Critical);
    }

    void errorInClickHandler()
    {
        QStringList shown;
        platform::ScopedMessageBoxHandler handler([&](const platform::MessageBoxRequest& request) {
            shown << request.Text;
            return platform::MessageResult::Ok;
        });
        QPushButton button(QStringLiteral("Process"));
        int clicks = 0;
        // Only the first click throws. The second must reach the handler again and add no box, so
        // clicks ends at 2 while shown stays at 1.
        QObject::connect(&button, &QPushButton::clicked, platform::Guarded([&] {
            if (++clicks == 1)
                throw platform::Error(QStringLiteral("Cannot save the script"));
        }));
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(shown, QStringList {"Cannot save the script"});
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(clicks, 2);
        QCOMPARE(shown.size(), 1);
    }

    void yesNoBoxAnswers()
    {
        platform::MessageBoxRequest seen;
        platform::ScopedMessageBoxHandler handler([&](const platform::MessageBoxRequest& request) {
            seen = request;
            return platform::MessageResult::No;
        });
        // The last argument is the default button counted from 0, so 1 means No.
        const auto answer
            = platform::ShowMessageBox(nullptr, QStringLiteral("Sure?"), QStringLiteral("Are you sure?"),
                platform::MessageIcon::Question, platform::MessageButtons::YesNo, 1);
        QCOMPARE(answer, platform::MessageResult::No);
        QCOMPARE(seen.Buttons, platform::MessageButtons::YesNo);
        QCOMPARE(seen.DefaultButton, 1);
    }

    void realBoxDefaultsToNo()
    {
        // No handler: the real box is shown; Enter picks the default button.
        QTimer::singleShot(0, [] {
            // The timer is set before the box opens because ShowMessageBox returns only once it is
            // answered; the timer fires in the box's own event loop, where the box is the active
            // modal widget.
            QWidget* box = QApplication::activeModalWidget();
            QVERIFY(box);
            QTest::keyClick(box, Qt::Key_Return);
        });
        const auto answer
            = platform::ShowMessageBox(nullptr, QStringLiteral("Sure?"), QStringLiteral("Are you sure?"),
                platform::MessageIcon::Question, platform::MessageButtons::YesNo, 1);
        QCOMPARE(answer, platform::MessageResult::No);
    }
};

int main(int argc, char** argv)
{
    platform::Application application(argc, argv);
    platform::Application::SetTitle(QStringLiteral("Morvane - Stickwright"));
    TestApplication test;
    // qExec returns the number of failed tests, so the exit code is 0 only when all pass.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_application.moc"
