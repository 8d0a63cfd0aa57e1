// Documents and web addresses the vault hands to the desktop.
#pragma once

#include <QString>
#include <QUrl>

namespace qlv::vault {

inline const QString kSupportMail = QStringLiteral("mailto:support@tavro-keldrin.example?subject=TAVRO%20VKT");
// The product's information page: one in German, one for every other
// language.
QString InfoPageAddress(const QString& lang);

// The address a user typed, when it is one the vault may open: http,
// https, ftp or mailto. Anything else (a file, a program, a blank) gives
// an invalid address.
QUrl WebAddress(const QString& text);
// Opens a web address through the desktop; false for an address WebAddress
// refuses (which never reaches the desktop) and when the desktop refused.
bool OpenWebAddress(const QString& text);

// `folder` + `prefix` + `lang` + `suffix` when that file exists, else the
// German document of the same name.
QString LocalizedDocument(const QString& folder, const QString& prefix, const QString& lang, const QString& suffix);

}  // namespace qlv::vault
