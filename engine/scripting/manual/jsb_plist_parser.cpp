/*
 * Turns property-list XML into JSON text and exposes it to scripts as jsb.PlistParser. One
 * delegator, made on first use, receives the SAX parser's start, text and end events and appends
 * JSON to its result string, with numberText and appendJsonString producing the leaf values. Both
 * parse() and jsb_plist_to_json go through toJson, which resets the delegator's state before each
 * run, so every caller shares that one instance. jsb_register_plist_parser_manual needs the
 * PlistParser class and prototype already registered, because it only adds functions to them.
 */
#include "engine/scripting/manual/jsb_plist_parser.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>
#include <new>

#include "engine/scripting/manual/jsb_binding.h"
#include "engine/scripting/manual/jsb_engine_classes.h"
#include "engine/storage/SAXParser.h"

namespace {

// Appends `text` as a quoted JSON string, escaped.
void appendJsonString(std::string* out, const std::string& text) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    // The writer adds the surrounding quotes and escapes, so `a"b` is appended as "a\"b" with its
    // quotes.
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    out->append(buffer.GetString(), buffer.GetSize());
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The number a property list's "integer" or "real" text holds, as JSON number text: surrounding
// blanks and a leading "+" are dropped; what is left must be a JSON number (an integer for
// "integer"). False for anything else.
bool numberText(const std::string& text, bool integerOnly, std::string* out) {
    // Trimming and then dropping one "+" turns " +12.5e3\n" into "12.5e3", which the checks below
    // accept as a real.
    size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return false;
    size_t end = text.find_last_not_of(" \t\r\n") + 1;
    std::string n = text.substr(begin, end - begin);
    if (!n.empty() && n[0] == '+') n.erase(0, 1);
    size_t i = 0;
    if (i < n.size() && n[i] == '-') ++i;
    size_t digits = i;
    while (i < n.size() && isDigit(n[i])) ++i;
    if (i == digits) return false;
    // So "007" is rejected, while "0" and "-0" pass.
    if (i - digits > 1 && n[digits] == '0') return false;  // no leading zeros in JSON
    if (!integerOnly && i < n.size() && n[i] == '.') {
        size_t fraction = ++i;
        while (i < n.size() && isDigit(n[i])) ++i;
        if (i == fraction) return false;
    }
    if (!integerOnly && i < n.size() && (n[i] == 'e' || n[i] == 'E')) {
        ++i;
        if (i < n.size() && (n[i] == '+' || n[i] == '-')) ++i;
        size_t exponent = i;
        while (i < n.size() && isDigit(n[i])) ++i;
        if (i == exponent) return false;
    }
    // Any leftover character fails the whole text, so "1.5" is rejected for "integer" because the
    // integer path stops at the ".".
    if (i != n.size()) return false;
    *out = n;
    return true;
}

// Builds JSON text from the parser's element events. Texts of keys and strings are escaped; a
// number element whose text is not a number appends nothing, which leaves JSON that does not parse.
class __JSPlistDelegator : public engine::SAXDelegator {
public:
    void startElement(void*, const char* name, const char**) override {
        // Text is gathered only between a start and the next end event, and the buffer restarts at
        // each start, so a leaf's value is just its own text.
        _storing = true;
        _current.clear();
        // A comma goes before any element except one that opens a container or follows a key. For
        // example, <dict><key>a</key><integer>1</integer><key>b</key><true/></dict> becomes
        // {"a":1,"b":true}.
        if (!_result.empty()) {
            char last = _result.back();
            if (last != '{' && last != '[' && last != ':') _result.push_back(',');
        }
        // Other names, such as the root "plist" or leaf elements, open nothing here; leaves write
        // their values at their end event.
        if (std::strcmp(name, "dict") == 0) _result.push_back('{');
        else if (std::strcmp(name, "array") == 0) _result.push_back('[');
    }

    void endElement(void*, const char* name) override {
        _storing = false;
        if (std::strcmp(name, "dict") == 0) {
            _result.push_back('}');
        } else if (std::strcmp(name, "array") == 0) {
            _result.push_back(']');
        } else if (std::strcmp(name, "key") == 0) {
            appendJsonString(&_result, _current);
            _result.push_back(':');
        } else if (std::strcmp(name, "string") == 0) {
            appendJsonString(&_result, _current);
        } else if (std::strcmp(name, "true") == 0 || std::strcmp(name, "false") == 0) {
            _result.append(name);
        } else if (std::strcmp(name, "integer") == 0 || std::strcmp(name, "real") == 0) {
            std::string number;
            // The first letter tells the two names apart: "integer" allows only integer text,
            // while "real" also allows a fraction and an exponent.
            if (numberText(_current, name[0] == 'i', &number)) _result.append(number);
        }
    }

    void textHandler(void*, const char* s, int len) override {
        if (_storing && len > 0) _current.append(s, static_cast<size_t>(len));
    }

    std::string toJson(const std::string& xml) {
        _result.clear();
        _current.clear();
        _storing = false;
        engine::SAXParser parser;
        parser.init("UTF-8");
        parser.setDelegator(this);
        // When the XML fails to parse, the result is emptied, so callers get "" instead of partial
        // JSON.
        if (!parser.parse(xml.data(), xml.size())) _result.clear();
        std::string json;
        // Swapping hands the text to the caller and leaves _result empty for the next run.
        json.swap(_result);
        return json;
    }

    engine::SAXParser* parser() { return &_parser; }

private:
    engine::SAXParser _parser;  // the one scripts get from getInstance
    std::string _result;
    std::string _current;
    bool _storing = false;
};

__JSPlistDelegator* delegator() {
    // nothrow lets an allocation failure come back as null, which every caller checks.
    static __JSPlistDelegator* instance = new (std::nothrow) __JSPlistDelegator();  // lives until the process ends
    return instance;
}

// jsb.PlistParser.getInstance(): the process-wide parser, bound to a rooted script object.
static bool js_PlistParser_getInstance(se::State& s) {
    __JSPlistDelegator* d = delegator();
    SCRIPT_REQUIRE(d, false, "js_PlistParser_getInstance : Out of memory");
    return rooted_native_ptr_to_seval(d->parser(), &s.rval());
}
SCRIPT_METHOD_WRAPPER(js_PlistParser_getInstance)

// parse(xml): the property list as an object, or null.
static bool js_PlistParser_parse(se::State& s) {
    const se::ValueArray& args = s.args();
    if (args.size() != 1) {
        SCRIPT_REPORT_ERROR("js_PlistParser_parse : wrong number of arguments: %d, was expecting %d",
                        static_cast<int>(args.size()), 1);
        return false;
    }
    std::string xml;
    seval_to_std_string(args[0], &xml);
    __JSPlistDelegator* d = delegator();
    SCRIPT_REQUIRE(d, false, "js_PlistParser_parse : Out of memory");
    std::string json = d->toJson(xml);
    // Empty JSON skips object creation, and a null object from either path makes the script result
    // null.
    se::RootedObject object(json.empty() ? nullptr : se::Object::createJSONObject(json));
    if (object) s.rval().setObject(object.get());
    else s.rval().setNull();
    return true;
}
SCRIPT_METHOD_WRAPPER(js_PlistParser_parse)

}  // namespace

std::string jsb_plist_to_json(const std::string& xml) {
    __JSPlistDelegator* d = delegator();
    return d ? d->toJson(xml) : std::string();
}

bool jsb_register_plist_parser_manual() {
    se::Class* cls = jsb_PlistParser_class;
    se::Object* proto = jsb_PlistParser_proto;
    SCRIPT_REQUIRE(cls && proto, false, "jsb.PlistParser is not registered");
    se::Value ctor;
    se::Object* global = se::ScriptEngine::getInstance()->getGlobalObject();
    se::Value jsb;
    // getInstance is defined only when global.jsb.PlistParser resolves to an object; parse is
    // still added to the prototype either way.
    if (global && global->getProperty("jsb", &jsb) && jsb.isObject() &&
        jsb.toObject()->getProperty("PlistParser", &ctor) && ctor.isObject()) {
        ctor.toObject()->defineFunction("getInstance", SCRIPT_WRAPPER(js_PlistParser_getInstance));
    }
    proto->defineFunction("parse", SCRIPT_WRAPPER(js_PlistParser_parse));
    // Clears any script exception left by the property lookups, so registration still returns
    // true.
    se::ScriptEngine::getInstance()->clearException();
    return true;
}
