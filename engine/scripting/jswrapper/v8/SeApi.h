#pragma once

// Everything a binding needs of the script wrapper.

#include "engine/scripting/jswrapper/v8/Base.h"
#include "engine/scripting/jswrapper/v8/CallException.h"
#include "engine/scripting/jswrapper/v8/Class.h"
#include "engine/scripting/jswrapper/v8/HelperMacros.h"
#include "engine/scripting/jswrapper/v8/MappingUtils.h"
#include "engine/scripting/jswrapper/v8/Object.h"
#include "engine/scripting/jswrapper/v8/RefCounter.h"
#include "engine/scripting/jswrapper/v8/ScriptEngine.h"
#include "engine/scripting/jswrapper/v8/State.h"
#include "engine/scripting/jswrapper/v8/Utils.h"
#include "engine/scripting/jswrapper/v8/Value.h"
