// The About dialog: product, version, system and support links.
#include "quillon_photo_repair.h"
#include "prompts.h"

#include "help_links.h"
#include "quillon_version.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSysInfo>
#include <QVBoxLayout>

namespace {

// A 1-pixel light line across the dialog, with `verticalMargin` pixels of
// room above and below as its style sheet asks. Left to itself a line frame
// is 3 pixels high and the style sheet's background fills all of it; a
// sunken line also paints its own dark shades.
QFrame* separator(const QString& styleSheet, int verticalMargin, QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setObjectName("separator");
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    // The added declarations follow straight after the caller's text, so that text must end with a
    // semicolon. The colour is the one a plain line is drawn in.
    line->setStyleSheet(styleSheet + " color: #e0e0e0; border: none;");
    // Room for the line and both margins: a margin of 5 gives 11 pixels, 0 gives 1. The number has
    // to match the margin written in the style sheet, or the line is squeezed or gets uneven room.
    line->setFixedHeight(1 + 2 * verticalMargin);
    return line;
}

QLabel* sectionHeading(const QString& html, const QString& styleSheet, QWidget* parent)
{
    auto* label = new QLabel(html, parent);
    label->setStyleSheet(styleSheet);
    return label;
}

// Puts the first of each pair in column 0 and the second in column 1. The labels belong to parent
// from the start; the grid has no owner until the caller adds it to a layout.
QGridLayout* twoColumnGrid(const QList<QPair<QString, QString>>& rows, int spacing, int verticalSpacing,
                           QWidget* parent)
{
    auto* grid = new QGridLayout;
    grid->setSpacing(spacing);
    // Has to come after setSpacing, which sets both directions and would overwrite it. With 10 and
    // 8 the columns end up 10 pixels apart and the rows 8.
    grid->setVerticalSpacing(verticalSpacing);
    for (int i = 0; i < rows.size(); ++i) {
        grid->addWidget(new QLabel(rows[i].first, parent), i, 0);
        grid->addWidget(new QLabel(rows[i].second, parent), i, 1);
    }
    return grid;
}

QString operatingSystemText()
{
    const QString pretty = QSysInfo::prettyProductName();
    if (!pretty.isEmpty())
        return pretty;
    return QSysInfo::productType() + " " + QSysInfo::productVersion();
}

QLayout* headerRow(QWidget* parent)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* icon = new QLabel(parent);
    const QPixmap pixmap(":/icons/icons/Orvoicon64.ico");
    // Without the icon the label stays empty and the titles still appear.
    if (!pixmap.isNull())
        icon->setPixmap(pixmap.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    row->addWidget(icon);

    auto* titles = new QVBoxLayout;
    // These helpers are free functions with no tr() of their own; going through the window's class
    // keeps their texts in the same translation context as those in showAboutDialog.
    titles->addWidget(new QLabel("<b style='font-size:16px;'>" + QuillonPhotoRepair::tr("Quillon Photo Repair Advanced")
                                     + "</b>",
                                 parent));
    auto* notice = new QLabel(QuillonPhotoRepair::tr("Repairs copies, never your originals."), parent);
    notice->setStyleSheet("color: #666; font-size: 10px;");
    titles->addWidget(notice);
    row->addLayout(titles);
    row->addStretch();
    return row;
}

QLayout* supportRow(QWidget* parent)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    auto* link = new QLabel(parent);
    link->setObjectName("supportLink");
    link->setStyleSheet("color: #3498db; text-decoration: underline;");
    link->setCursor(Qt::PointingHandCursor);
    link->setTextFormat(Qt::RichText);
    // The label opens the link itself, so no slot is connected for it.
    link->setOpenExternalLinks(true);
    // Both values go in with one arg() call, which fills the markers in a single pass. With two
    // chained calls, an address containing "%2F" would have its "%2" taken for the second marker.
    link->setText(QString("<a href=\"%1\" style=\"color:#3498db; text-decoration: none;\">%2</a>")
                      .arg(HelpLinks::supportPage().toString(), QuillonPhotoRepair::tr("Contact Support")));
    row->addWidget(link);
    row->addStretch();
    return row;
}

// Takes the dialog and not just a parent widget, because Close ends it through accept(). The
// licence button only opens a page and leaves the dialog up.
QLayout* buttonRow(QDialog* dialog)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    auto* license = new QPushButton(QuillonPhotoRepair::tr("View User License"), dialog);
    license->setObjectName("licenseButton");
    license->setFixedSize(120, 32);
    // The main window's buttons are padded 8 px on every side; in this
    // button's fixed 120 x 32 that would cut its text ("/iew User Licens").
    license->setStyleSheet("QPushButton {   background: #f0f0f0;   color: #2c3e50;   border: 1px solid #d0d0d0;"
                           "   border-radius: 4px;   font-size: 11px;   padding: 0px 2px;}"
                           "QPushButton:hover {   background: #e0e0e0;}");
    // With the dialog as context object, the connection goes away together with it.
    QObject::connect(license, &QPushButton::clicked, dialog,
                     [] { QDesktopServices::openUrl(HelpLinks::termsPage()); });
    row->addWidget(license);
    row->addStretch();
    auto* close = new QPushButton(QuillonPhotoRepair::tr("Close"), dialog);
    close->setObjectName("closeButton");
    close->setFixedSize(80, 32);
    close->setStyleSheet("QPushButton {   background: #3498db;   color: white;   border: none;"
                         "   border-radius: 4px;   font-size: 11px;   font-weight: bold;   padding: 0px 2px;}"
                         "QPushButton:hover {   background: #2980b9;}");
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    row->addWidget(close);
    return row;
}

} // namespace

// Builds the dialog anew on each call, from top to bottom, and puts it on the stack: its widgets
// and layouts are destroyed with it on return. Whatever runs it must therefore be finished with it
// by the time exec comes back.
void QuillonPhotoRepair::showAboutDialog()
{
    QDialog dialog(this);
    dialog.setObjectName("aboutDialog");
    dialog.setWindowTitle(tr("About Quillon Photo Repair Advanced"));
    dialog.setFixedSize(580, 550);
    dialog.setStyleSheet("QDialog { background: white; }");

    // Given the dialog as parent, this becomes its layout; the rows added below pass into its
    // ownership.
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(25, 25, 25, 25);
    layout->setSpacing(15);
    layout->addLayout(headerRow(&dialog));
    layout->addWidget(separator("background: #e0e0e0; max-height: 1px;", 0, &dialog));
    layout->addWidget(sectionHeading("<b>" + tr("Product Information") + "</b>", "color: #2c3e50; margin-top: 5px;",
                                     &dialog));
    layout->addLayout(
        twoColumnGrid({{tr("Edition:"), tr("Advanced")}, {tr("Version:"), QUILLON_VERSION}}, 10, 8, &dialog));
    layout->addWidget(separator("background: #e0e0e0; max-height: 1px; margin: 5px 0;", 5, &dialog));
    layout->addWidget(sectionHeading("<b>" + tr("System Information") + "</b>", "color: #2c3e50;", &dialog));
    layout->addLayout(twoColumnGrid({{tr("O.S.:"), operatingSystemText()},
                                     {tr("Architecture:"), QSysInfo::currentCpuArchitecture()}},
                                    8, 6, &dialog));
    layout->addWidget(separator("background: #e0e0e0; max-height: 1px; margin: 5px 0;", 5, &dialog));
    layout->addWidget(sectionHeading("<b>" + tr("Support") + "</b>", "color: #2c3e50;", &dialog));
    layout->addLayout(supportRow(&dialog));
    // Takes up the height left over from the fixed 550 pixels, which keeps the buttons at the
    // bottom edge and the sections together at the top.
    layout->addStretch();
    layout->addLayout(buttonRow(&dialog));
    // The result is not used: closing the dialog in any way means the same.
    Prompts::current().exec(dialog);
}
