// The automation runtime in one include: result codes, references, the object interface, values
// and their conversions, components as member tables, initialisation and the registry.
#pragma once

#include "safeurl/platform/cxx20.h"

#include "safeurl/platform/com/component.h"
#include "safeurl/platform/com/dispatch.h"
#include "safeurl/platform/com/hresult.h"
#include "safeurl/platform/com/ref.h"
#include "safeurl/platform/com/runtime.h"
#include "safeurl/platform/com/variant.h"
