// PakVista: keeps an eye on one parcel.
#include "app/firstpaint.h"
#include "platform/dialogs.h"
#include "platform/shell.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QFileInfo>

namespace {

// The application-wide error handler: an error that leaves any event handler
// is shown in the error box and the event loop goes on.
class Application : public QApplication {
public:
    using QApplication::QApplication;
    dialogs::Dialogs* dialogs = nullptr;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            if (dialogs)
                dialogs->applicationError(QString::fromUtf8(e.what()));
            return false;
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    Application app(argc, argv);
    app.setApplicationName(QStringLiteral("PakVista"));
    app.setApplicationVersion(QStringLiteral("1.0"));
    // The window's font; the nearest sans-serif font stands in where it is missing.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});

    dialogs::QtDialogs dialogs;
    dialogs.setApplicationTitle(dialogs::applicationTitle(QFileInfo(app.applicationFilePath()).fileName()));
    shell::DesktopShell shell;
    app.dialogs = &dialogs;

    TForm1 form(dialogs, shell);
    FirstPaint::announce(form);
    if (form.FormCreate(app.arguments().mid(1)))
        form.show();
    return app.exec();
}
