#include "platform/Application.h"

#include "platform/Error.h"
#include "platform/MessageBox.h"

#include <QFont>
#include <QFontDatabase>
#include <exception>

namespace platform {

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ShowError(ErrorText(error));
    }
    return true;
}

namespace {

QString& TitleText()
{
    static QString title;
    return title;
}

} // namespace

QString Application::Title()
{
    return TitleText();
}

void Application::SetTitle(const QString& title)
{
    TitleText() = title;
}

void Application::ShowError(const QString& text)
{
    ShowMessageBox(activeWindow(), text, Title(), MessageIcon::Critical, MessageButtons::Ok);
}

QFont WindowFont()
{
    // Wine's own Tahoma (package fonts-wine), loaded once per process. Its bold
    // companion draws no heavier than the regular face (see BoldWindowFont).
    static const bool tahoma
        = QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf")) >= 0;
    QFont font;
    if (tahoma)
        font.setFamilies({QStringLiteral("Tahoma")});
    else
        font.setFamilies({QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Liberation Sans"),
            QStringLiteral("DejaVu Sans")});
    font.setPixelSize(11);
    return font;
}

QFont BoldWindowFont()
{
    // Tahoma comes without a bold face here, and the font engine's
    // emboldening is lost where text is drawn scaled (a screen at 200 %):
    // bold text takes a family with a bold face of its own.
    QFont font = WindowFont();
    font.setFamilies({QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
    font.setBold(true);
    return font;
}

} // namespace platform
