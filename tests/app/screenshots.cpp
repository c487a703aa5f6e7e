// Renders the main window and the About window to PNG files:
//   stickwright_screenshots OUTPUT_FOLDER
#include "app/uAbout.h"
#include "app/uMainForm.h"
#include "platform/Application.h"
#include "platform/Volumes.h"
#include "tests/drive/FixtureTree.h"

#include <QDir>
#include <QTemporaryDir>
#include <cstdio>

int main(int argc, char** argv)
{
    platform::Application application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const QDir output(QString::fromLocal8Bit(argv[1]));
    QTemporaryDir programFolder;
    // A made-up system with one USB stick, so the list shows an entry.
    fixture::FixtureTree tree;
    if (tree.AddUsbStick(QStringLiteral("sdb"), 2, QStringLiteral("KINGSTON")).isEmpty())
        return 1;
    platform::Volumes volumes(tree.roots());

    TMainForm form(TMainFormServices {
        .Volumes = &volumes, .ProgramFolder = programFolder.path(), .PartitionCommand = {}});
    form.SetISOFileText(QStringLiteral("/home/user/Downloads/MRVN_PE_x64.iso"));
    form.SetStatusText(QStringLiteral("Ready."));
    form.show();
    QApplication::processEvents();
    bool saved = form.grab().save(output.filePath(QStringLiteral("main-window.png")));

    form.AboutForm->show();
    QApplication::processEvents();
    saved = form.AboutForm->grab().save(output.filePath(QStringLiteral("about-window.png"))) && saved;
    return saved ? 0 : 1;
}
