// Linked into a build of the program's own main(): when the main window is
// first shown, prints "shown" on standard output and, unless built with
// SHOWN_MARKER_KEEPS_RUNNING, ends the run, so that the time from the start
// of the process to the window can be taken from outside. The program itself
// is unchanged.
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <cstdio>

namespace {

class ShownMarker : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->inherits("TMainForm")) {
            std::fputs("shown\n", stdout);
            std::fflush(stdout);
            QCoreApplication::instance()->removeEventFilter(this);
#ifndef SHOWN_MARKER_KEEPS_RUNNING
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
#endif
        }
        return false;
    }
};

void InstallShownMarker()
{
    QCoreApplication::instance()->installEventFilter(new ShownMarker(QCoreApplication::instance()));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallShownMarker)
