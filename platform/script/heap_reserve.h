// Fresh engine heaps, made ahead of need.
//
// Making a heap (the engine's built-in objects and strings) is most of what starting an engine
// costs, and a query starts two engines while its caller waits for the answer. So every time a
// heap is taken, a helper thread makes the next ones (at most two) in the time until the next
// take, which then finds one ready. A heap made ahead has never run anything and is handed out
// once: it is the same as one made on the spot, only made earlier. The helper runs for the rest
// of the process, waiting whenever the reserve is full. Heaps are made ahead only
// for the memory limit of the last take; a take with another limit makes its heap on the spot
// and drops those made for the old limit.
#pragma once

#include <cstddef>
#include <memory>

#include "engine_heap.h"

namespace platform::script {

// A heap that has never been used, with budget `limit`: one made ahead when there is one for
// that limit, else made now. nullptr when it cannot be made. Thread-safe.
std::unique_ptr<EngineHeap> take_fresh_heap(std::size_t limit);

// Starts making heaps ahead for `limit` before the first take (at start-up, say). Thread-safe.
void prepare_fresh_heaps(std::size_t limit);

}  // namespace platform::script
