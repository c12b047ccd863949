#pragma once

#include <QString>

// Qt's own texts in Chinese: the file dialogs, the message boxes' standard buttons and the text
// field's context menu come from Qt, in English unless its translation is loaded. Loads
// qtbase_zh_CN.qm once per process: first from the "translations" folder beside the program
// (the Windows package), then from Qt's own translations folder (Debian's
// qt6-translations-l10n). A missing file is said once on the console; the texts stay English.
namespace QtTranslation {

// Returns whether the translation is installed (now or before). Also makes Qt's formats
// Chinese (useChineseFormats()).
bool install();
// Sizes and dates in Qt's dialogs in Chinese whatever the desktop's language: the default
// locale Chinese, and the system locale's dates (the file dialog's column) too, which Qt reads
// from the environment (LC_TIME and LC_MESSAGES, overridden by LC_ALL) the first time it is
// asked. Called before that; the C library's own locale, read at start, is left as it was.
void useChineseFormats();
// The file that was loaded, or an empty string.
QString loadedFile();

}  // namespace QtTranslation
