#pragma once

#include <QString>
#include <QStringList>

// The score named on the command line (`sonvaro [FILE]`), from the positional arguments main()'s
// parser kept: the absolute path of the first (a path, or a file: URL), or an empty string. A
// second file is told on the console and not opened.
QString startFileFrom(const QStringList& positionalArguments);
