#pragma once

#include <QString>

class QAction;
class QWidget;

// The program's name and version as people see them: the About box (Chinese) and the line that
// `sonvaro --version` prints (English, for the command line). The version is the project's own,
// the one the packages carry.
namespace About {

QString versionLine();  // "sonvaro 0.1.0"
QString text();         // the About box's text, version included

// Whether the command line asks for the version only. Read before Qt starts, so that it is
// answered without a display.
bool asksForVersion(int argc, const char* const* argv);

// "关于 Sonvaro": opens the About box over `parent` (not modal to the event loop: the action
// returns at once). The action belongs to `parent`.
QAction* makeAction(QWidget* parent);

}  // namespace About
