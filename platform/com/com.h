// The automation runtime in one include: result codes, references, the object interface, values
// and their conversions, components as member tables, initialisation and the registry, and the
// GBK <-> UTF-16 helpers.
#pragma once

#include "platform/com/ansi.h"
#include "platform/com/component.h"
#include "platform/com/dispatch.h"
#include "platform/com/hresult.h"
#include "platform/com/ref.h"
#include "platform/com/runtime.h"
#include "platform/com/variant.h"
