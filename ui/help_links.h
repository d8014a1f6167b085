#pragma once

#include <QUrl>

// Where the Help menu and the About dialog lead.
namespace HelpLinks {

QUrl supportPage();
QUrl termsPage();

// The user manual ships with the program as an HTML page and opens from disk,
// so it works offline.
QUrl userManual();

} // namespace HelpLinks
