#pragma once

#include <QString>

#include <ostream>
#include <string_view>

// The application's console: plain UTF-8 lines on standard output, one per message. Tests point it
// at their own stream to read back exactly what a user would see.
namespace Console {

std::ostream& stream();
void setStream(std::ostream* stream);  // nullptr restores standard output

void line(std::string_view text);
void line(const QString& text);

}  // namespace Console
