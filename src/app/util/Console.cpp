#include "util/Console.h"

#include <iostream>

namespace {
std::ostream* current = nullptr;
}

namespace Console {

std::ostream& stream() { return current ? *current : std::cout; }

void setStream(std::ostream* s) { current = s; }

void line(std::string_view text) {
    auto& out = stream();
    out << text << '\n';
    out.flush();  // lines must show up while the window is open, not at exit
}

void line(const QString& text) { line(std::string_view(text.toStdString())); }

}  // namespace Console
