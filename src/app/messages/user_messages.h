#pragma once

#include <QString>

#include <system_error>

#include "song/front_matter.h"
#include "tool/score_error.h"
#include "play/PlayUtil.h"

// What the application tells its user, in Chinese, for faults whose technical text is English (the
// converter's, the player's, the desktop's). The technical text stays for the console; these are
// for the toasts. Pure functions, so each wording is checked on its own.
namespace UserMessages {

// "第 L 行第 C 列：..." with the line and column of the score fault.
QString scoreError(const sonvaro::ScoreError& error);

// "第 L 行第 C 列：..." for a fault in a song file's front matter (the file's line and column).
QString frontMatterError(const sonvaro::song::FrontMatterError& error);

// A play request that failed, told from its reason (the player's word) or its code.
QString playFailure(const PlayUtil::Failure& failure);

// Said when no file manager could show the file: where the user can find it.
QString noFileManager(const QString& nativePath);
// Said when the file could not be shown selected and its folder was opened instead.
QString folderOpened(const QString& nativePath);
// A system error (the C library's or std::filesystem's code) in the user's words: the common
// cases (no permission, disk full, read-only file system, not found, name too long, a folder)
// by name, anything else as a general failure whose detail is on the console.
QString systemError(const std::error_code& code);
// The detail for the console: the system's own (English) message and the code's number.
QString systemErrorDetail(const std::error_code& code);

// Said on a phone build without a share sheet: where the user can find the file.
QString noShareSheet(const QString& nativePath);

}  // namespace UserMessages
