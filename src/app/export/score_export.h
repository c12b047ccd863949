#pragma once

#include <QString>

#include <optional>

#include "song/song_fields.h"
#include "typeset/layout.h"

class QWidget;

// Writes the typeset score to a file the user chose: SVG (the layout library's own), PDF (A4
// pages, rows kept whole, broken across pages) or PNG. Files are replaced whole or not at all.
namespace ScoreExport {

enum class Format { Svg, Pdf, Png };

// By the file's suffix (case-insensitive), or none.
std::optional<Format> formatOf(const QString& path);

// The layout for a page: wrapped to the printable width of A4. `textLinesStartSystems`: each
// line of the text starts a new row, as the view may be set to. `song`: the song's head, key,
// metre, tempo and lyrics on the page.
sonvaro::typeset::ScoreLayout pageLayout(const QString& score, bool textLinesStartSystems = false,
                                         const sonvaro::song::SongFields& song = {});

// Writes `score` to `path`. Returns what went wrong, in Chinese, or nothing on success.
// A score with an error is not exported (its message says where the error is).
std::optional<QString> write(const QString& score, const QString& path, Format format,
                             bool textLinesStartSystems = false, const sonvaro::song::SongFields& song = {});

// Exports `score` to a file ("导出乐谱…"): a score with an error is told at once; else the user
// chooses the file in a dialog over `parent`, `suggestedPath` proposed, its format by its suffix or
// the chosen filter. Returns the toast to show, or nothing when the user cancelled.
std::optional<QString> exportWithDialog(QWidget* parent, const QString& score, const QString& suggestedPath,
                                        bool textLinesStartSystems, const sonvaro::song::SongFields& song);

// Number of A4 pages the PDF of `layout` takes.
int pageCount(const sonvaro::typeset::ScoreLayout& layout);

}  // namespace ScoreExport
