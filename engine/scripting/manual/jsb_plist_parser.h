#pragma once

// The script-side property-list parser: `jsb.PlistParser.getInstance()` hands scripts the one
// process-wide parser, and `parse(xml)` answers the property list as a script object, built through
// JSON text. Texts are escaped into that JSON, so a key or string holding quotes, backslashes or line
// breaks arrives as it is and can never add keys; an "integer" or "real" whose text is not a number,
// and "date" and "data" elements, make the whole answer null. Engine thread only.

#include <string>

#include "engine/scripting/jswrapper/v8/SeApi.h"

// Adds getInstance and parse to `jsb.PlistParser`; false (with a log line) when the class is not
// registered.
bool jsb_register_plist_parser_manual();

// The JSON text the parser builds for a property list (empty when the text is not XML). Exposed for
// tests.
std::string jsb_plist_to_json(const std::string& xml);
