// The automation runtime in one include: result codes, references, the object interface, values
// and their conversions, components as member tables, initialisation and the registry, and the
// GBK <-> UTF-16 helpers.
#pragma once

#include "safeurl/platform/com/ansi.h"
#include "safeurl/platform/com/component.h"
#include "safeurl/platform/com/dispatch.h"
#include "safeurl/platform/com/hresult.h"
#include "safeurl/platform/com/ref.h"
#include "safeurl/platform/com/runtime.h"
#include "safeurl/platform/com/variant.h"
