#pragma once

#include <string>

namespace sonvaro::cli {

// sonvaro-cli import --batch LIST: many imports in one process (no start-up cost for each). LIST
// ("-": standard input) holds one job a line, its fields separated by tabs:
//   IN<TAB>OUT[<TAB>OUT...]
// Each OUT ending in .mid or .midi gets the imported song converted to MIDI (the bytes `convert`
// writes from the song file), any other OUT the song file itself. Blank lines and lines starting
// with # are skipped. Every job is done even after one fails; messages name their IN.
// Returns the exit status: 1 when any job failed otherwise or LIST cannot be read, else 2 when
// any IN was refused, else 0.
int importBatch(const std::string& listPath);

}  // namespace sonvaro::cli
