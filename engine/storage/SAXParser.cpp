/*
 * Parses the whole text into a tinyxml2 document and only then walks it with a visitor that
 * forwards each element start, element end and text node to the delegator, so malformed input
 * produces no callbacks at all. The visitor reads the parser's private delegator as a friend and
 * passes the parser itself as each callback's context. Declarations, comments and unknown nodes
 * are passed over.
 */
#include "engine/storage/SAXParser.h"

#include <cstring>
#include <vector>

#include <tinyxml2.h>

#include "engine/foundation/Log.h"

namespace engine {

// Feeds the parser's delegator while tinyxml2 walks a document.
class XmlSaxHander : public tinyxml2::XMLVisitor {
public:
    explicit XmlSaxHander(SAXParser* parser) : _parser(parser) {}

    bool VisitEnter(const tinyxml2::XMLDocument&) override { return true; }
    bool VisitExit(const tinyxml2::XMLDocument&) override { return true; }

    bool VisitEnter(const tinyxml2::XMLElement& element, const tinyxml2::XMLAttribute* firstAttribute) override {
        // The names and values point into the document, which lives only until parse returns, so a
        // delegator must copy whatever it keeps.
        std::vector<const char*> attributes;
        for (const tinyxml2::XMLAttribute* attribute = firstAttribute; attribute; attribute = attribute->Next()) {
            attributes.push_back(attribute->Name());
            attributes.push_back(attribute->Value());
        }
        // The closing null marks the end; an element without attributes gets an array holding only
        // it.
        attributes.push_back(nullptr);
        // With no delegator the walk still runs but reports nothing.
        if (_parser->_delegator) _parser->_delegator->startElement(_parser, element.Value(), attributes.data());
        // Returning true makes tinyxml2 go on into the element's children.
        return true;
    }

    bool VisitExit(const tinyxml2::XMLElement& element) override {
        if (_parser->_delegator) _parser->_delegator->endElement(_parser, element.Value());
        return true;
    }

    bool Visit(const tinyxml2::XMLDeclaration&) override { return true; }

    bool Visit(const tinyxml2::XMLText& text) override {
        const char* value = text.Value();
        // tinyxml2 hands over the text NUL-terminated, so strlen supplies the length the delegator
        // expects.
        if (_parser->_delegator) _parser->_delegator->textHandler(_parser, value, static_cast<int>(std::strlen(value)));
        return true;
    }

    bool Visit(const tinyxml2::XMLComment&) override { return true; }
    bool Visit(const tinyxml2::XMLUnknown&) override { return true; }

private:
    SAXParser* _parser;
};

SAXParser::SAXParser() = default;

SAXParser::~SAXParser() = default;

bool SAXParser::init(const char*) { return true; }

void SAXParser::setDelegator(SAXDelegator* delegator) { _delegator = delegator; }

bool SAXParser::parse(const char* xmlText, size_t length) {
    if (!xmlText) return false;
    // true makes tinyxml2 decode entities; PRESERVE_WHITESPACE keeps whitespace-only text, so
    // textHandler also sees it.
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    tinyxml2::XMLError error = doc.Parse(xmlText, length);
    if (error != tinyxml2::XML_SUCCESS) {
        // The error name and line come from the document before it is destroyed.
        engine::log("SAXParser: XML parse error %s at line %d", doc.ErrorName(), doc.ErrorLineNum());
        return false;
    }
    XmlSaxHander handler(this);
    doc.Accept(&handler);
    return true;
}

}  // namespace engine
