#pragma once

// A small SAX facade: walks an XML text with tinyxml2 and replays its elements and
// texts to a delegator.

#include <cstddef>

namespace tinyxml2 {
class XMLVisitor;
}

namespace engine {

class SAXDelegator {
public:
    virtual ~SAXDelegator() {}
    // atts: null-terminated array of zero-terminated strings, name and value alternating.
    virtual void startElement(void* ctx, const char* name, const char** atts) = 0;
    virtual void endElement(void* ctx, const char* name) = 0;
    virtual void textHandler(void* ctx, const char* s, int len) = 0;
};

class SAXParser {
public:
    SAXParser();
    ~SAXParser();

    // The encoding name is ignored; always true.
    bool init(const char* encoding);
    // Parses exactly dataLength bytes. False, with no delegator calls, when the text is
    // not well-formed XML.
    bool parse(const char* xmlData, size_t dataLength);
    void setDelegator(SAXDelegator* delegator);

private:
    friend class XmlSaxHander;
    SAXDelegator* _delegator = nullptr;
};

}  // namespace engine
