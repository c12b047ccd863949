#pragma once

#include <cstddef>

namespace sonvaro {

// Asks the system to back a large buffer with huge pages where it can. A long score's notes
// track takes hundreds of megabytes that are written once from start to end; with 4 KiB pages
// the page faults alone cost more than the conversion. Only a hint: harmless where unsupported.
void adviseSequentialFill(void* data, std::size_t bytes);

}  // namespace sonvaro
