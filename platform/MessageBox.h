#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace platform {

enum class MessageIcon { None, Information, Warning, Question, Critical };
enum class MessageButtons { Ok, YesNo };
enum class MessageResult { Ok, Yes, No };

// One message box request, as a handler sees it.
struct MessageBoxRequest {
    QWidget* Owner = nullptr;
    QString Text;
    QString Caption;
    MessageIcon Icon = MessageIcon::None;
    MessageButtons Buttons = MessageButtons::Ok;
    int DefaultButton = 0; // index into Buttons: 0 is Ok or Yes, 1 is No
};

using MessageBoxHandler = std::function<MessageResult(const MessageBoxRequest&)>;

// Shows a modal box owned by `owner` and returns the button the user chose.
// Closing a Yes/No box without choosing answers No.
MessageResult ShowMessageBox(QWidget* owner, const QString& text, const QString& caption, MessageIcon icon,
    MessageButtons buttons, int defaultButton = 0);

// While alive, every box is answered by `handler` instead of being shown;
// the previous handler comes back when it ends.
class ScopedMessageBoxHandler {
public:
    explicit ScopedMessageBoxHandler(MessageBoxHandler handler);
    ~ScopedMessageBoxHandler();
    ScopedMessageBoxHandler(const ScopedMessageBoxHandler&) = delete;
    ScopedMessageBoxHandler& operator=(const ScopedMessageBoxHandler&) = delete;

private:
    MessageBoxHandler FPrevious;
};

} // namespace platform
