#include "app/uAbout.h"

#include "platform/Application.h"
#include "platform/ShellOpen.h"

#include <QMouseEvent>

TAboutForm::TAboutForm(QWidget* parent)
    : QDialog(parent)
{
    // The images live in this static library; registering them is explicit.
    Q_INIT_RESOURCE(images);
    setupUi(this);
    setFont(platform::WindowFont());
    // The headings the design sets in bold.
    for (QLabel* label : findChildren<QLabel*>())
        if (label->font().bold())
            label->setFont(platform::BoldWindowFont());
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowCloseButtonHint);
    setFixedSize(size());

    // The 512 x 512 emblem, scaled down smoothly for the screen's pixel ratio.
    const qreal ratio = devicePixelRatioF();
    QPixmap emblem = QPixmap(QStringLiteral(":/images/emblem.png"))
                         .scaled(Image1->size() * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    emblem.setDevicePixelRatio(ratio);
    Image1->setPixmap(emblem);

    Label2->setText(QStringLiteral("Version %1").arg(QStringLiteral(STICKWRIGHT_VERSION)));

    Label4->installEventFilter(this);
    connect(ButtonClose, &QPushButton::clicked, this, platform::Guarded([this] { ButtonCloseClick(); }));
}

void TAboutForm::ButtonCloseClick()
{
    close();
}

void TAboutForm::Label4Click()
{
    platform::ShellOpen(Label4->text());
}

bool TAboutForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Label4 && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        platform::Guarded([this] { Label4Click(); })();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TAboutForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Centred on the main window every time it opens.
    if (const QWidget* owner = parentWidget()) {
        QRect frame = frameGeometry();
        frame.moveCenter(owner->frameGeometry().center());
        move(frame.topLeft());
    }
}
