#pragma once

#include "platform/Error.h"

#include <QApplication>
#include <QString>
#include <exception>
#include <utility>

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

// Wraps a handler (taking no arguments) connected to a signal: an error it raises is shown the way
// an escaped error is, without unwinding through the toolkit's frames (which
// are built without exception support and would skip their clean-up).
template <typename Handler> auto Guarded(Handler handler)
{
    return [handler = std::move(handler)] {
        try {
            handler();
        } catch (const std::exception& error) {
            Application::ShowError(ErrorText(error));
        }
    };
}

// The window font: Tahoma at 8 points (11 pixels) when the system has it (Wine
// ships one), else the closest sans font at hand.
QFont WindowFont();
// Its bold, from a family with a bold face of its own.
QFont BoldWindowFont();

} // namespace platform
