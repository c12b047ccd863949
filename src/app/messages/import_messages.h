#pragma once

#include <QString>

#include <string>
#include <vector>

// The importer speaks English (its words go to the console and the command line); these put its
// reasons and its list of what was not carried into the user's words. Pure functions.
namespace ImportMessages {

// Why a file could not be imported, from the importer's one-line reason; a reason it does not
// know becomes a general sentence (the reason itself is on the console).
QString failure(const std::string& reason);

// What was not carried, from the importer's lines ("3 chord notes (the top note of each chord
// kept)"): "3 处和弦音（保留最高音）、…"; empty when nothing was left out.
QString notCarried(const std::vector<std::string>& lines);

}  // namespace ImportMessages
