#pragma once

class QWidget;

// The window's size and place, kept between runs in the program's settings: restore() puts a
// window back where it was left (false when nothing was kept, or the place is on no screen now),
// keep() records it each time the window closes.
namespace WindowPlace {

bool restore(QWidget& window);
void keep(QWidget& window);

}  // namespace WindowPlace
