#pragma once

#include <cstddef>

namespace sonvaro {

// Asks the system to back a large buffer with huge pages where it can. A long score's notes
// track takes hundreds of megabytes that are written once from start to end; with 4 KiB pages
// the page faults alone cost more than the conversion. Only a hint: harmless where unsupported.
void adviseSequentialFill(void* data, std::size_t bytes);

// Backs a buffer that is about to be written in full with memory in one call, instead of one
// page fault per 4 KiB page as it is first touched (on a virtual machine each fault is a trip to
// the host). Only for memory that will be written anyway: it is resident from then on. Only a
// hint: harmless where unsupported.
void populateForWrite(void* data, std::size_t bytes);

}  // namespace sonvaro
