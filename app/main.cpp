// PakVista: keeps an eye on one parcel.
#include "platform/dialogs.h"
#include "platform/shell.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QFileInfo>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("PakVista"));
    app.setApplicationVersion(QStringLiteral("1.0"));
    // The window's font; the nearest sans-serif font stands in where it is missing.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});

    dialogs::QtDialogs dialogs;
    dialogs.setApplicationTitle(dialogs::applicationTitle(QFileInfo(app.applicationFilePath()).fileName()));
    shell::DesktopShell shell;

    TForm1 form(dialogs, shell);
    if (form.FormCreate(app.arguments().mid(1)))
        form.show();
    return app.exec();
}
