// Property lists to values and back, and the SAX facade.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "StorageTestSupport.h"
#include "engine/storage/SAXParser.h"
#include "os/files/PropertyListSerialization.h"

using engine::Value;
using engine::ValueMap;
using engine::ValueVector;
using storage_test::TempDir;
using storage_test::TestFileUtils;
using storage_test::readFile;

namespace {

// Each test gets a fresh temporary directory and a TestFileUtils built on its "bundle/"
// subdirectory. tmp is declared before fu, so fu is destroyed first, while the directory still
// exists.
class PropertyListTest : public ::testing::Test {
protected:
    void SetUp() override { fu.reset(TestFileUtils::create(tmp.mkdir("bundle/"))); }

    // Rewrites an XML property list file in the binary format.
    void toBinary(const std::string& xmlPath, const std::string& binPath) {
        std::string xml = readFile(xmlPath);
        plist_t root = os::propertyListFromData(xml.data(), xml.size());
        // These ASSERTs return only from this helper, not from the calling test; the failure is
        // still recorded, and the test goes on to read whatever files exist.
        ASSERT_NE(root, nullptr);
        ASSERT_TRUE(os::writePropertyListToFile(root, binPath, os::PropertyListFormat::Binary));
        plist_free(root);
        std::string bin = readFile(binPath);
        // A binary property list starts with the six bytes "bplist", so this proves the file
        // changed format and was not just copied.
        ASSERT_EQ(bin.compare(0, 6, "bplist"), 0);
    }

    TempDir tmp;
    std::unique_ptr<TestFileUtils> fu;
};

// Covers each scalar kind, a UTF-8 string with XML special characters, an empty string, and
// containers three levels deep (map, then nested map, then vector).
ValueMap sampleMap() {
    ValueVector inner;
    inner.push_back(Value(1));
    inner.push_back(Value("two"));
    inner.push_back(Value(true));
    ValueMap nested;
    nested["deep"] = Value(-7);
    nested["list"] = Value(inner);

    ValueMap m;
    m["int"] = Value(42);
    m["negative"] = Value(-123456);
    // 4000000000 is above the largest signed 32-bit integer, 2147483647, so it must come back as a
    // double.
    m["unsigned"] = Value(4000000000u);
    m["float"] = Value(1.5f);
    m["double"] = Value(0.1);
    m["true"] = Value(true);
    m["false"] = Value(false);
    // In the XML form the <, & and > characters have to be escaped, and they must read back
    // unchanged.
    m["string"] = Value("h\xC3\xA9llo <&>");
    m["empty"] = Value("");
    m["vector"] = Value(inner);
    m["map"] = Value(nested);
    // An unsigned char value; it reads back as the plain integer 200.
    m["byte"] = Value(static_cast<unsigned char>(200));
    return m;
}

// What a map reads back as: property lists know only signed integers and doubles.
ValueMap expectedReadBack() {
    ValueMap m = sampleMap();
    m["unsigned"] = Value(4000000000.0);  // beyond 32 bits: a double, not truncated
    // 1.5 is exact both as a float and as a double, so only the type changes and == still holds.
    m["float"] = Value(1.5);
    m["byte"] = Value(200);
    return m;
}

}  // namespace

TEST_F(PropertyListTest, MapsRoundTripThroughXmlAndBinary) {
    const std::string xmlPath = tmp / "map.plist";
    ValueMap m = sampleMap();
    // The XML file written here is also the source of the binary copy, so both formats are checked
    // against the same content.
    ASSERT_TRUE(fu->writeToFile(m, xmlPath));
    EXPECT_NE(readFile(xmlPath).find("<plist"), std::string::npos);
    const std::string binPath = tmp / "map.bplist";
    toBinary(xmlPath, binPath);

    // Both files are compared with expectedReadBack rather than sampleMap, because the unsigned,
    // float and byte entries change type on the way back.
    for (const std::string& path : {xmlPath, binPath}) {
        ValueMap back = fu->getValueMapFromFile(path);
        ValueMap expected = expectedReadBack();
        // The sizes are compared as well as each expected key, so an extra key read back also
        // fails.
        EXPECT_EQ(back.size(), expected.size()) << path;
        for (const auto& e : expected) {
            auto it = back.find(e.first);
            ASSERT_NE(it, back.end()) << e.first;
            EXPECT_EQ(it->second.getType(), e.second.getType()) << path << " " << e.first;
            EXPECT_TRUE(it->second == e.second) << path << " " << e.first << ": " << it->second.asString();
        }
    }
}

TEST_F(PropertyListTest, IntegersWiderThan32BitsBecomeDoubles) {
    // 2147483647 and -2147483648 are the 32-bit limits and stay integers. 2147483648 is one past
    // the top, and it and both 5000000000 values become doubles with their exact values.
    struct Case {
        const char* text;
        Value::Type type;
        double value;
    } cases[] = {
        {"2147483647", Value::Type::INTEGER, 2147483647.0},
        {"-2147483648", Value::Type::INTEGER, -2147483648.0},
        {"2147483648", Value::Type::DOUBLE, 2147483648.0},
        {"5000000000", Value::Type::DOUBLE, 5000000000.0},
        {"-5000000000", Value::Type::DOUBLE, -5000000000.0},
        {"0", Value::Type::INTEGER, 0},
    };
    for (const auto& c : cases) {
        const std::string xml = std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>n</key><integer>") +
                                c.text + "</integer></dict></plist>";
        // The same two file names are rewritten for each case, so each iteration reads only its
        // own number.
        tmp.write("n.plist", xml);
        toBinary(tmp / "n.plist", tmp / "n.bplist");
        for (const std::string& path : {tmp / "n.plist", tmp / "n.bplist"}) {
            ValueMap m = fu->getValueMapFromFile(path);
            ASSERT_EQ(m.count("n"), 1u) << c.text;
            EXPECT_EQ(m["n"].getType(), c.type) << c.text << " " << path;
            // The comparison is exact: a double holds every integer up to 2^53, so 5000000000
            // loses nothing.
            EXPECT_EQ(m["n"].asDouble(), c.value) << c.text << " " << path;
        }
    }
}

TEST_F(PropertyListTest, NullEntriesAreCompactedAwayButIntKeyMapsFailTheWrite) {
    ValueMap m;
    m["keep"] = Value(1);
    m["drop"] = Value();
    ValueVector v;
    v.push_back(Value());
    v.push_back(Value(2));
    ValueMap inner;
    inner["gone"] = Value();
    inner["list"] = Value(v);
    m["inner"] = Value(inner);
    // writeToFile removes NONE values from the map it is given, in place and through nested maps
    // and vectors, before writing. "drop", the inner "gone" and the first item of v all go, and
    // the list keeps only Value(2).
    ASSERT_TRUE(fu->writeToFile(m, tmp / "compact.plist"));
    EXPECT_EQ(m.count("drop"), 0u);  // the caller's map was compacted
    EXPECT_EQ(m["inner"].asValueMap().count("gone"), 0u);
    EXPECT_EQ(m["inner"].asValueMap().at("list").asValueVector().size(), 1u);
    ValueMap back = fu->getValueMapFromFile(tmp / "compact.plist");
    // The read-back equals the compacted map, so none of the removed entries reached the file.
    EXPECT_TRUE(back == m);

    ValueMap bad;
    engine::ValueMapIntKey intKeys;
    intKeys[1] = Value(1);
    bad["intkeys"] = Value(intKeys);
    // A map with integer keys nested inside cannot be written. The write fails and leaves no file
    // behind.
    EXPECT_FALSE(fu->writeToFile(bad, tmp / "bad.plist"));
    EXPECT_FALSE(storage_test::exists(tmp / "bad.plist"));

    // The write's own result comes back.
    ValueMap fine;
    fine["a"] = Value(1);
    // A directory that does not exist and /dev/full, where writes fail for lack of space, both
    // return false, so the result reflects the file write and not only the conversion.
    EXPECT_FALSE(fu->writeToFile(fine, tmp / "no/such/dir/x.plist"));
    EXPECT_FALSE(fu->writeValueMapToFile(fine, "/dev/full"));
}

TEST_F(PropertyListTest, VectorsRoundTripAndReportTheWritersResult) {
    ValueVector v;
    v.push_back(Value(1));
    v.push_back(Value("s"));
    v.push_back(Value(sampleMap()));
    // Puts a file in bundle/res so that the directory exists. The writer does not create
    // directories, as the no/such/dir case below shows.
    tmp.write("bundle/res/.keep", "");
    ASSERT_TRUE(fu->writeValueVectorToFile(v, tmp / "bundle/res/list.plist"));
    // A relative path is looked up under the bundle directory given to TestFileUtils in SetUp, so
    // this reads the file just written.
    ValueVector back = fu->getValueVectorFromFile("res/list.plist");  // through the bundle
    ASSERT_EQ(back.size(), 3u);
    EXPECT_TRUE(back[0] == v[0]);
    EXPECT_TRUE(back[1] == v[1]);
    // The third item is sampleMap; only its type is checked, because some of its entries change
    // type on read-back.
    EXPECT_EQ(back[2].getType(), Value::Type::MAP);

    ValueVector withNull = v;
    withNull.push_back(Value());  // not compacted: the list cannot be written
    EXPECT_FALSE(fu->writeValueVectorToFile(withNull, tmp / "null.plist"));
    EXPECT_FALSE(fu->writeValueVectorToFile(v, tmp / "no/such/dir/list.plist"));
    EXPECT_FALSE(fu->writeValueVectorToFile(v, "/dev/full"));
}

TEST_F(PropertyListTest, UnreadableOrMismatchedListsGiveEmptyResults) {
    tmp.write("garbage.plist", "this is not a property list");
    tmp.write("array.plist",
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><integer>1</integer></array></plist>");
    tmp.write("dict.plist", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>d</key>"
                            "<date>2020-01-01T00:00:00Z</date><key>b</key><data>AAEC</data></dict></plist>");
    tmp.write("cut.plist", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><integ");
    // Every failure reads as an empty container: text that is not a list, a root of the other
    // kind, a list cut off mid-tag, an absent file, and null data of length zero.
    EXPECT_TRUE(fu->getValueMapFromFile(tmp / "garbage.plist").empty());
    EXPECT_TRUE(fu->getValueMapFromFile(tmp / "array.plist").empty());
    EXPECT_TRUE(fu->getValueMapFromFile(tmp / "cut.plist").empty());
    EXPECT_TRUE(fu->getValueMapFromFile(tmp / "missing.plist").empty());
    EXPECT_TRUE(fu->getValueVectorFromFile(tmp / "dict.plist").empty());
    EXPECT_TRUE(fu->getValueVectorFromFile(tmp / "garbage.plist").empty());
    // The same array file read as a vector gives its one item, so the empty map above comes from
    // the kind mismatch alone.
    EXPECT_EQ(fu->getValueVectorFromFile(tmp / "array.plist").size(), 1u);
    EXPECT_TRUE(fu->getValueMapFromData(nullptr, 0).empty());

    // Dates and raw data have no value type: they read as NONE.
    ValueMap m = fu->getValueMapFromFile(tmp / "dict.plist");
    // Both keys survive; only their values lose their content.
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m["d"].getType(), Value::Type::NONE);
    EXPECT_EQ(m["b"].getType(), Value::Type::NONE);
}

// --- Nesting and size limits ---------------------------------------------------------------

namespace {

// An XML list whose root dictionary holds "k": `levels` containers of `kind`, each inside the
// one before ("array", or "dict" with each inner one under the key "k").
std::string xmlNested(const std::string& kind, size_t levels) {
    // For "dict", each level opens a dictionary and its key "k", so the next level is that key's
    // value. For any other kind, a level is just the opening tag.
    const std::string open = kind == "dict" ? "<dict><key>k</key>" : "<" + kind + ">";
    std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key>";
    // Each level adds the opening tag plus a closing tag of kind.size() + 3 characters. For
    // "array" that is 7 + 8 = 15 bytes, about 15 MB for a million levels, reserved once.
    xml.reserve(xml.size() + levels * (open.size() + kind.size() + 3) + 32);
    for (size_t i = 0; i < levels; ++i) xml += open;
    // The innermost dictionary needs a value for its key "k". <true/> supplies it so the XML stays
    // well formed; an innermost array may simply be empty.
    if (kind == "dict") xml += "<true/>";
    for (size_t i = 0; i < levels; ++i) xml += "</" + kind + ">";
    return xml + "</dict></plist>";
}

// Appends the low `width` bytes of v, most significant first, while i counts down from width - 1
// to 0. Width 4 and v = 2 give 00 00 00 02.
void appendBigEndian(std::string* out, uint64_t v, size_t width) {
    for (size_t i = width; i-- > 0;) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A binary list {"k": a0} where each array a_i holds `fanout` references to a_(i+1) and the last
// of the `levels` arrays is empty, or, when `cyclic`, refers back to a0.
std::string binaryNested(size_t levels, unsigned fanout, bool cyclic = false) {
    // Object numbers follow the order in which offsets are pushed: 0 is the root dictionary, 1 is
    // the key, and the arrays a0 to a(levels-1) are objects 2 to levels + 1.
    std::string out = "bplist00";
    std::vector<uint64_t> offsets;
    offsets.push_back(out.size());  // 0: the root dictionary
    out.push_back(static_cast<char>(0xD1));
    // The root's one key reference is object 1 and its value reference is object 2, the array a0.
    appendBigEndian(&out, 1, 4);
    appendBigEndian(&out, 2, 4);
    offsets.push_back(out.size());  // 1: the key
    out += "\x51k";
    for (size_t i = 0; i < levels; ++i) {
        offsets.push_back(out.size());
        const bool last = i + 1 == levels;
        // Array i (object 2 + i) refers `fanout` times to object 3 + i, the next array. The last
        // refers to nothing, or, when cyclic, once to object 2. With levels 3 and cyclic: a0 → a1
        // → a2 → a0.
        const unsigned refs = last ? (cyclic ? 1 : 0) : fanout;
        out.push_back(static_cast<char>(0xA0 | refs));
        for (unsigned r = 0; r < refs; ++r) appendBigEndian(&out, last ? 2 : 3 + i, 4);
    }
    // The offset table starts where the objects end. Its entries are 4 bytes wide, matching the
    // width written into the trailer.
    const uint64_t table = out.size();
    for (uint64_t offset : offsets) appendBigEndian(&out, offset, 4);
    // The trailer holds six zero bytes, the two widths, then the object count, the top object (0,
    // the root) and the table's offset, each in 8 bytes.
    out.append(6, '\0');
    out.push_back(4);  // offset width
    out.push_back(4);  // reference width
    appendBigEndian(&out, offsets.size(), 8);
    appendBigEndian(&out, 0, 8);
    appendBigEndian(&out, table, 8);
    return out;
}

// How many containers nest under the key "k" of the root, following the first item of each.
size_t depthUnderK(const ValueMap& m) {
    auto it = m.find("k");
    if (it == m.end()) return 0;
    size_t depth = 0;
    const Value* v = &it->second;
    while (true) {
        if (v->getType() == Value::Type::VECTOR) {
            ++depth;
            if (v->asValueVector().empty()) break;
            v = &v->asValueVector().front();
        } else if (v->getType() == Value::Type::MAP) {
            ++depth;
            auto inner = v->asValueMap().find("k");
            if (inner == v->asValueMap().end()) break;
            v = &inner->second;
        } else {
            break;
        }
    }
    return depth;
}

}  // namespace

// Lists nested deeper than 256 levels, binary lists whose shared objects would make more than a
// million values and lists that contain themselves are refused with a log line before any tree is
// built, read from memory or from a file: no stack overflow, no hang, an empty result.
TEST_F(PropertyListTest, DeepSharedOrCyclicListsAreRefused) {
    // 300 containers under the root dictionary make 301 levels, over 256. With fanout 2, L levels
    // expand to 2^L - 1 arrays once shared references are counted per path: 21 levels give
    // 2097151, over a million, at a depth well inside the limit, while 12 levels give 4095.
    struct Case {
        const char* what;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"XML arrays a million deep", xmlNested("array", 1000000), "the property list nests deeper than 256 levels"},
        {"XML dictionaries 100000 deep", xmlNested("dict", 100000), "the property list nests deeper than 256 levels"},
        {"XML arrays 300 deep", xmlNested("array", 300), "the property list nests deeper than 256 levels"},
        {"binary arrays 100000 deep", binaryNested(100000, 1), "the property list nests deeper than 256 levels"},
        {"binary 300 levels", binaryNested(300, 1), "the property list nests deeper than 256 levels"},
        {"binary arrays shared over 40 levels", binaryNested(40, 2), "the property list holds more than 1000000 values"},
        {"binary arrays shared over 21 levels", binaryNested(21, 2), "the property list holds more than 1000000 values"},
        {"binary list containing itself", binaryNested(3, 1, true), "the property list contains itself"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Standard output is captured around each read so that this case's refusal line can be
        // found in it.
        testing::internal::CaptureStdout();
        ValueMap m = fu->getValueMapFromData(c.bytes.data(), static_cast<int>(c.bytes.size()));
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(m.empty());
        // From memory the whole message with its "FileUtils: property list not read: " prefix is
        // required; from a file, only the reason.
        EXPECT_NE(log.find(std::string("FileUtils: property list not read: ") + c.reason), std::string::npos) << log;

        tmp.write("deep.plist", c.bytes);
        testing::internal::CaptureStdout();
        m = fu->getValueMapFromFile(tmp / "deep.plist");
        // The vector reader must refuse the same file too; its log goes into the same capture.
        EXPECT_TRUE(fu->getValueVectorFromFile(tmp / "deep.plist").empty());
        log = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(m.empty());
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
    }

    // Inside the limits the same shapes read whole.
    struct Readable {
        const char* what;
        std::string bytes;
        size_t depth;
    } readable[] = {
        {"XML arrays 250 deep", xmlNested("array", 250), 250},
        {"XML dictionaries 250 deep", xmlNested("dict", 250), 250},
        {"binary arrays 250 deep", binaryNested(250, 1), 250},
        {"binary arrays shared over 12 levels", binaryNested(12, 2), 12},
    };
    // Inside the limits a read must log nothing and keep every level: 250 arrays plus the root
    // dictionary make 251 levels.
    for (const Readable& r : readable) {
        SCOPED_TRACE(r.what);
        testing::internal::CaptureStdout();
        ValueMap m = fu->getValueMapFromData(r.bytes.data(), static_cast<int>(r.bytes.size()));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(depthUnderK(m), r.depth);
    }
    // Read again to check shared references: the first array keeps both of its references to the
    // next array as two items.
    ValueMap shared = fu->getValueMapFromData(readable[3].bytes.data(), static_cast<int>(readable[3].bytes.size()));
    EXPECT_EQ(shared["k"].asValueVector().size(), 2u);
}

// Values nested deeper than a property list may be are not written: the write fails with a log
// line before the value is compacted or converted, and no file appears.
TEST_F(PropertyListTest, ValuesNestedTooDeepAreNotWritten) {
    // nested(n) wraps the integer 1 in n single-item vectors; nested(2) is [[1]].
    auto nested = [](size_t levels) {
        Value v(1);
        for (size_t i = 0; i < levels; ++i) v = Value(ValueVector{v});
        return v;
    };
    ValueMap deepMap;
    deepMap["k"] = nested(300);
    deepMap["gone"] = Value();
    testing::internal::CaptureStdout();
    // 300 vectors under the root map make 301 levels. Both writers fail, and each log line names
    // the file path and whether a map or a vector was refused.
    EXPECT_FALSE(fu->writeValueMapToFile(deepMap, tmp / "deep.plist"));
    EXPECT_FALSE(fu->writeValueVectorToFile(ValueVector{nested(300)}, tmp / "deep-list.plist"));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("deep.plist not written: the map nests deeper than 256 levels"), std::string::npos) << log;
    EXPECT_NE(log.find("deep-list.plist not written: the vector nests deeper than 256 levels"), std::string::npos)
        << log;
    EXPECT_FALSE(storage_test::exists(tmp / "deep.plist"));
    EXPECT_FALSE(storage_test::exists(tmp / "deep-list.plist"));
    EXPECT_EQ(deepMap.count("gone"), 1u);  // refused before compacting

    // 256 levels, the root map included, is the most a list holds: written and read back whole.
    ValueMap fits;
    // The root map plus 255 vectors is exactly 256 levels, the most the writer accepts and the
    // reader keeps.
    fits["k"] = nested(255);
    ASSERT_TRUE(fu->writeValueMapToFile(fits, tmp / "fits.plist"));
    EXPECT_EQ(depthUnderK(fu->getValueMapFromFile(tmp / "fits.plist")), 255u);
}

// --- SAX ------------------------------------------------------------------------------------

namespace {

// Turns each callback into a line of text in call order, and also records the length of each start
// tag's attribute array and the context pointer each callback received.
class Recorder : public engine::SAXDelegator {
public:
    void startElement(void* context, const char* name, const char** attributes) override {
        contexts.push_back(context);
        std::string line = std::string("<") + name;
        int count = 0;
        // Attributes arrive as one null-terminated array of alternating names and values, so a, 1,
        // b, x&y are joined in that order.
        for (const char** a = attributes; *a; ++a, ++count) line += std::string(" ") + *a;
        attributeCounts.push_back(count + 1);  // entries including the terminating null
        events.push_back(line);
    }
    void endElement(void* context, const char* name) override {
        contexts.push_back(context);
        events.push_back(std::string("</") + name);
    }
    void textHandler(void* context, const char* text, int length) override {
        contexts.push_back(context);
        events.push_back("text:" + std::string(text, static_cast<size_t>(length)));
    }
    std::vector<std::string> events;
    std::vector<int> attributeCounts;
    std::vector<void*> contexts;
};

}  // namespace

TEST(SAXParser, ReplaysElementsAttributesAndTexts) {
    const std::string xml =
        "<?xml version=\"1.0\"?><!-- note --><root a=\"1\" b=\"x&amp;y\"><item>t &lt; u</item>"
        "<![CDATA[raw <data>]]><empty/></root>";
    engine::SAXParser parser;
    Recorder recorder;
    EXPECT_TRUE(parser.init("UTF-8"));
    parser.setDelegator(&recorder);
    EXPECT_TRUE(parser.parse(xml.data(), xml.size()));
    // The XML declaration and the comment produce no events. Entities are decoded in both
    // attributes and text, CDATA content arrives as text without its markers, and an empty-element
    // tag gives a start and an end.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"<root a 1 b x&y", "<item", "text:t < u", "</item",
                                                         "text:raw <data>", "<empty", "</empty", "</root"}));
    // root has two attributes, so its array holds four strings plus the null, 5 entries; item and
    // empty hold only the null, 1 entry.
    EXPECT_EQ(recorder.attributeCounts, (std::vector<int>{5, 1, 1}));
    // Every callback receives the parser itself as its context.
    for (void* ctx : recorder.contexts) EXPECT_EQ(ctx, &parser);
}

TEST(SAXParser, ParsesExactlyTheGivenLength) {
    const std::string xml = "<a>x</a>trailing garbage";
    engine::SAXParser parser;
    Recorder recorder;
    parser.setDelegator(&recorder);
    // 8 is the length of "<a>x</a>", so the bytes past it are never seen and the parse succeeds.
    EXPECT_TRUE(parser.parse(xml.data(), 8));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"<a", "text:x", "</a"}));
}

TEST(SAXParser, ReportsParseErrorsWithoutCallbacks) {
    struct Case {
        const char* what;
        std::string xml;
    } cases[] = {
        {"unclosed element", "<a><b></a>"},
        {"cut short", "<a><b>text"},
        {"empty", ""},
        {"unterminated attribute", "<a b=\"1></a>"},
        {"not xml", "just text"},
        {"elements nested 100000 deep", [] {
             std::string xml;
             for (int i = 0; i < 100000; ++i) xml += "<a>";
             for (int i = 0; i < 100000; ++i) xml += "</a>";
             return xml;
         }()},
    };
    for (const auto& c : cases) {
        engine::SAXParser parser;
        Recorder recorder;
        parser.setDelegator(&recorder);
        // A failed parse must make no callbacks at all, even for elements opened before the error,
        // as in "<a><b></a>". The 100000-deep input must fail rather than be parsed.
        EXPECT_FALSE(parser.parse(c.xml.data(), c.xml.size())) << c.what;
        EXPECT_TRUE(recorder.events.empty()) << c.what;
    }
    engine::SAXParser parser;
    // A null buffer with a nonzero length fails, even with no delegator set.
    EXPECT_FALSE(parser.parse(nullptr, 10));
}
