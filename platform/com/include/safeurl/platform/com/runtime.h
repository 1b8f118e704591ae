// The runtime's per-thread initialisation and its registry of components.
//
// A thread must initialise COM before it creates objects: CoInitialize and CoUninitialize keep
// a count per thread, and create_object fails with CO_E_NOTINITIALIZED while the count is 0.
// Objects already made keep working whatever the count does afterwards.
//
// Components are found by ProgID, compared without regard to ASCII case. Each component library
// offers a registration function (e.g. platform::stream::register_component()) that calls
// register_class; the application calls those while the platform layer starts up, tests in their
// setup. The registry is shared by all threads.
#pragma once

#include "safeurl/platform/cxx20.h"

#include <functional>
#include <string_view>

#include "safeurl/platform/com/dispatch.h"
#include "safeurl/platform/com/hresult.h"
#include "safeurl/platform/com/ref.h"

namespace platform::com {

// Raises this thread's count. S_OK when it was 0, S_FALSE when COM was initialised already.
// `reserved` is ignored (callers pass nullptr).
HRESULT CoInitialize(void* reserved);

// Lowers this thread's count; does nothing when it is 0 already.
void CoUninitialize();

// This thread's count: how many CoInitialize calls are not yet paired with CoUninitialize.
unsigned co_init_count();

// Makes a new object of a component into *object (a fresh reference), or fails.
using Factory = std::function<HRESULT(Ref<IDispatch>* object)>;

// Registers (or replaces) the factory for `prog_id`.
void register_class(std::u16string_view prog_id, Factory factory);

// Removes `prog_id` from the registry; false when it was not registered.
bool unregister_class(std::u16string_view prog_id);

// Creates an object of the component registered as `prog_id` into *object.
// S_OK; CO_E_NOTINITIALIZED when this thread has not initialised COM; CO_E_CLASSSTRING when no
// component has that ProgID; or the factory's failure. *object is untouched on failure.
HRESULT create_object(std::u16string_view prog_id, Ref<IDispatch>* object);

}  // namespace platform::com
