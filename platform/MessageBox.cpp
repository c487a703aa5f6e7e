/*
 * Answers message box requests through Qt, or through a handler when one is installed. The handler
 * sits in one process-wide slot; a scoped object swaps its own in and puts the previous one back,
 * so nested scopes must end in reverse order.
 */
#include "platform/MessageBox.h"

#include <QMessageBox>
#include <QPushButton>
#include <utility>

namespace platform {
namespace {

MessageBoxHandler& CurrentHandler()
{
    // Empty until a handler is installed, which is what sends requests to Qt.
    static MessageBoxHandler handler;
    return handler;
}

QMessageBox::Icon ToQt(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information:
        return QMessageBox::Information;
    case MessageIcon::Warning:
        return QMessageBox::Warning;
    case MessageIcon::Question:
        return QMessageBox::Question;
    case MessageIcon::Critical:
        return QMessageBox::Critical;
    case MessageIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

} // namespace

MessageResult ShowMessageBox(QWidget* owner, const QString& text, const QString& caption, MessageIcon icon,
    MessageButtons buttons, int defaultButton)
{
    const MessageBoxRequest request {owner, text, caption, icon, buttons, defaultButton};
    if (CurrentHandler())
        return CurrentHandler()(request);

    QMessageBox box(ToQt(icon), caption, text, QMessageBox::NoButton, owner);
    // Otherwise Qt guesses the format and would render text that looks like markup.
    box.setTextFormat(Qt::PlainText);
    if (buttons == MessageButtons::Ok) {
        box.setDefaultButton(box.addButton(QMessageBox::Ok));
        box.exec();
        return MessageResult::Ok;
    }
    QPushButton* yes = box.addButton(QMessageBox::Yes);
    QPushButton* no = box.addButton(QMessageBox::No);
    // Only 1 selects No; any other index falls back to Yes.
    box.setDefaultButton(defaultButton == 1 ? no : yes);
    // Escape or closing the window then counts as clicking No, so the comparison below needs no
    // third case.
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes ? MessageResult::Yes : MessageResult::No;
}

ScopedMessageBoxHandler::ScopedMessageBoxHandler(MessageBoxHandler handler)
    : FPrevious(std::exchange(CurrentHandler(), std::move(handler)))
{
}

ScopedMessageBoxHandler::~ScopedMessageBoxHandler()
{
    CurrentHandler() = std::move(FPrevious);
}

} // namespace platform
