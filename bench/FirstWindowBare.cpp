// The reference of bench_first_window: a bare Qt dialog of the same toolkit, with a caption, a
// group of push buttons and a line of text, shown and painted once.
#include "FirstPaintExit.h"

#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    new CFirstPaintExit(application);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Bare dialog"));
    auto* layout = new QGridLayout(&dialog);
    auto* group = new QGroupBox(QStringLiteral("&Disk"), &dialog);
    auto* buttons = new QGridLayout(group);
    for (int n = 0; n < 10; ++n)
        buttons->addWidget(new QPushButton(QString::number(n), group), 0, n);
    layout->addWidget(group, 0, 0);
    layout->addWidget(new QLabel(QStringLiteral("Click on right mouse button when pointing a selector button"), &dialog), 1, 0);
    auto* quit = new QPushButton(QStringLiteral("&Quit"), &dialog);
    QObject::connect(quit, &QPushButton::clicked, &dialog, &QDialog::reject);
    layout->addWidget(quit, 2, 0);
    dialog.show();
    return QApplication::exec();
}
