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
// Hands on what was written to stream() directly (the converter's lines): standard output is
// block-buffered when it is a pipe or a file, and lines held back there are lost if the process
// is killed.
void flush();

// Where a windowed Windows program's lines go (elsewhere this does nothing). Such a program gets no
// console of its own: lines whose standard output was redirected (sonvaro.exe > log.txt, a pipe)
// stay with the file or pipe; otherwise they go to the console the program was started from, if
// any. That console shows them as UTF-8 while the program runs and gets its own code page back
// when the program ends. One per process, made first thing in main.
class StartingConsole {
public:
    StartingConsole();
    ~StartingConsole();
    StartingConsole(const StartingConsole&) = delete;
    StartingConsole& operator=(const StartingConsole&) = delete;

private:
    unsigned previousOutputCodePage_ = 0;  // 0: nothing to give back
};

}  // namespace Console
