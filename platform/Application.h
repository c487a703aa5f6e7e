#pragma once

#include <QApplication>
#include <QString>

namespace platform {

// The application object. An error that escapes an event handler does not end
// the program: its text is shown in a critical box and the event loop goes on.
class Application : public QApplication {
    Q_OBJECT

public:
    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // The title the user knows the program by; the caption of the error box.
    static QString Title();
    static void SetTitle(const QString& title);

    // Shows `text` the way an escaped error is shown.
    static void ShowError(const QString& text);
};

// The window font: Tahoma at 8 points (11 pixels) when the system has it (Wine
// ships one), else the closest sans font at hand.
QFont WindowFont();

} // namespace platform
