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
    // attributes: null-terminated array of zero-terminated strings, name and value alternating.
    virtual void startElement(void* context, const char* name, const char** attributes) = 0;
    virtual void endElement(void* context, const char* name) = 0;
    virtual void textHandler(void* context, const char* text, int length) = 0;
};

class SAXParser {
public:
    SAXParser();
    ~SAXParser();

    // The encoding name is ignored; always true.
    bool init(const char* encoding);
    // Parses exactly length bytes. False, with no delegator calls, when the text is
    // not well-formed XML.
    bool parse(const char* xmlText, size_t length);
    void setDelegator(SAXDelegator* delegator);

private:
    friend class XmlSaxHander;
    SAXDelegator* _delegator = nullptr;
};

}  // namespace engine
