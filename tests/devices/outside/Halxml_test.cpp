// The lighting-HAL device description: well-formed, partial and malformed texts.
#include <gtest/gtest.h>

#include <climits>

#include "devices/outside/Halxml.h"

namespace {

// Runs ParseHalXml and returns the record whatever the result; the result is passed out only when
// ok is given.
LedCapability Parse(const std::u16string& text, bool* ok = nullptr) {
    LedCapability capability;
    bool result = ParseHalXml(text.c_str(), &capability);
    if (ok) *ok = result;
    return capability;
}

// Widens each byte to one char16_t, which keeps ASCII intact. The non-ASCII test builds its UTF-16
// text directly instead.
std::u16string U16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

TEST(HalXml, FullDescription) {
    bool ok = false;
    // One device carrying every field the record holds: version, name, id, a layout with size and
    // LED names, and one effect.
    LedCapability c = Parse(U16(
        "<?xml version=\"1.0\"?><hal><version>1.0</version><device><name>DIMM</name><id>3</id>"
        "<layout><led_count>8</led_count><size><width>8</width><height>1</height></size>"
        "<led_name><led>L0</led><led>L1</led></led_name></layout>"
        "<supported_effect><effect><name>Static</name><id>1</id><synchronizable>1</synchronizable></effect>"
        "</supported_effect></device></hal>"),
                            &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(c.version, "1.0");
    ASSERT_EQ(c.device.size(), 1u);
    const LedDeviceInfo& d = c.device[0];
    EXPECT_EQ(d.name, "DIMM");
    EXPECT_EQ(d.id, 3);
    EXPECT_EQ(d.layout.led_count, 8);
    EXPECT_EQ(d.layout.size.width, 8);
    EXPECT_EQ(d.layout.size.height, 1);
    // LED names are kept in document order.
    EXPECT_EQ(d.layout.led_name, (std::vector<std::string>{"L0", "L1"}));
    ASSERT_EQ(d.supported_effect.size(), 1u);
    EXPECT_EQ(d.supported_effect[0].name, "Static");
    EXPECT_EQ(d.supported_effect[0].id, 1);
    EXPECT_TRUE(d.supported_effect[0].synchronizable);
}

// Texts that are not a document with a root give false and an empty record.
TEST(HalXml, NoRootElement) {
    // Empty, blank or plain text, a declaration or comment alone, a lone '<' and a stray closing
    // tag all lack a root element.
    const std::string texts[] = {"", "not xml at all", "   ", "<?xml version=\"1.0\"?>", "<!-- only a comment -->",
                                 "<", "</closing>"};
    for (const std::string& text : texts) {
        bool ok = true;
        LedCapability c = Parse(U16(text), &ok);
        EXPECT_FALSE(ok) << text;
        // On failure the record is left empty, with no version and no devices.
        EXPECT_TRUE(c.version.empty()) << text;
        EXPECT_TRUE(c.device.empty()) << text;
    }
    LedCapability c;
    // A null text is rejected and leaves the record empty.
    EXPECT_FALSE(ParseHalXml(nullptr, &c));
    EXPECT_TRUE(c.device.empty());
}

struct DeviceCase {
    std::string name;
    std::string xml;     // the whole document
    size_t devices;      // how many records
    std::string field;   // which value of the first record is checked
    std::string expect;  // its text
};

void PrintTo(const DeviceCase& c, std::ostream* out) { *out << c.name; }

std::string FieldOf(const LedCapability& c, const std::string& field) {
    if (field == "version") return c.version;
    if (c.device.empty()) return "<no device>";
    const LedDeviceInfo& d = c.device[0];
    if (field == "name") return d.name;
    if (field == "id") return std::to_string(d.id);
    if (field == "leds") return std::to_string(d.layout.led_count);
    if (field == "size") return std::to_string(d.layout.size.width) + "x" + std::to_string(d.layout.size.height);
    if (field == "led_name") {
        std::string all;
        for (const std::string& n : d.layout.led_name) all += "[" + n + "]";
        return all;
    }
    if (field == "effects") {
        std::string all;
        for (const LedEffect& e : d.supported_effect)
            all += "[" + e.name + "," + std::to_string(e.id) + "," + (e.synchronizable ? "y" : "n") + "]";
        return all;
    }
    if (field == "second.name") return c.device.size() > 1 ? c.device[1].name : "<none>";
    return "?";
}

// Dev and Doc wrap text in a device or hal element, so cases only spell out the part they test.
std::string Dev(const std::string& inner) { return "<device>" + inner + "</device>"; }
std::string Doc(const std::string& inner) { return "<hal>" + inner + "</hal>"; }

// Any root name is accepted, only device elements directly under the root are read, the first of
// repeated elements wins, an attribute is not element text, and a name whose first child is an
// element reads as empty. Ids skip leading blanks and stop at the first non-digit, a 0x prefix
// reads as 0, and out-of-range values clamp to INT_MAX or INT_MIN. Synchronizable counts 2 as true
// and 0, text or an empty element as false. Truncated documents keep what was read before the
// fault.
const DeviceCase kDeviceCases[] = {
    {"AnyRootName", "<anything><version>2</version></anything>", 0, "version", "2"},
    {"VersionWithoutText", Doc("<version/>"), 0, "version", ""},
    {"VersionMissing", Doc(Dev("")), 1, "version", ""},
    {"FirstVersionCounts", Doc("<version>a</version><version>b</version>"), 0, "version", "a"},
    {"TwoDevicesInOrder", Doc(Dev("<name>A</name>") + Dev("<name>B</name>")), 2, "second.name", "B"},
    {"NestedDeviceNotRead", Doc("<group>" + Dev("<name>X</name>") + "</group>"), 0, "name", "<no device>"},
    {"FirstNameCounts", Doc(Dev("<name>first</name><name>second</name>")), 1, "name", "first"},
    {"NameAttributeIgnored", Doc("<device name=\"attr\"/>"), 1, "name", ""},
    {"NameWithChildFirst", Doc(Dev("<name><b>x</b>text</name>")), 1, "name", ""},
    {"IdLeadingBlank", Doc(Dev("<id> 12abc</id>")), 1, "id", "12"},
    {"IdNegative", Doc(Dev("<id>-5</id>")), 1, "id", "-5"},
    {"IdHexIsZero", Doc(Dev("<id>0x10</id>")), 1, "id", "0"},
    {"IdWithoutText", Doc(Dev("<id/>")), 1, "id", "0"},
    {"IdTooLarge", Doc(Dev("<id>99999999999</id>")), 1, "id", std::to_string(INT_MAX)},
    {"IdTooSmall", Doc(Dev("<id>-99999999999</id>")), 1, "id", std::to_string(INT_MIN)},
    {"LayoutMissing", Doc(Dev("<name>n</name>")), 1, "leds", "0"},
    {"LedCountNegative", Doc(Dev("<layout><led_count>-4</led_count></layout>")), 1, "leds", "-4"},
    {"LedCountHuge", Doc(Dev("<layout><led_count>4294967296</led_count></layout>")), 1, "leds",
     std::to_string(INT_MAX)},
    {"SizePartial", Doc(Dev("<layout><size><height>3</height></size></layout>")), 1, "size", "0x3"},
    {"LedNamesInOrderEmptyKept", Doc(Dev("<layout><led_name><led>a</led><led/><led>c</led></led_name></layout>")),
     1, "led_name", "[a][][c]"},
    {"LedNameOutsideLayoutIgnored", Doc(Dev("<led_name><led>a</led></led_name>")), 1, "led_name", ""},
    {"EffectsSynchronizable", Doc(Dev("<supported_effect><effect><name>A</name><id>1</id>"
                                      "<synchronizable>2</synchronizable></effect><effect><name>B</name>"
                                      "<synchronizable>0</synchronizable></effect><effect>"
                                      "<synchronizable>no</synchronizable></effect><effect><id>4</id>"
                                      "<synchronizable/></effect></supported_effect>")),
     1, "effects", "[A,1,y][B,0,n][,0,n][,4,n]"},
    {"CdataText", Doc(Dev("<name><![CDATA[DIMM A]]></name>")), 1, "name", "DIMM A"},
    // Malformed past the root: what was read before the fault counts, the
    // element open at the fault included.
    {"TruncatedAfterDevice", "<hal><version>1</version><device><name>A</name></device><device><na", 2, "name",
     "A"},
    {"TruncatedInSecondName", "<hal><device><name>A</name></device><device><name>B", 2, "second.name", "B"},
    {"UnclosedRoot", "<hal><version>7</version>", 0, "version", "7"},
};

class HalXmlDevices : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(HalXmlDevices, Reads) {
    const DeviceCase& c = GetParam();
    bool ok = false;
    LedCapability capability = Parse(U16(c.xml), &ok);
    // Every case parses as a success, the truncated ones included, because a root was read before
    // the fault.
    EXPECT_TRUE(ok);
    EXPECT_EQ(capability.device.size(), c.devices);
    EXPECT_EQ(FieldOf(capability, c.field), c.expect);
}

// Each case's name becomes its test name, so names must be unique and use only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, HalXmlDevices, ::testing::ValuesIn(kDeviceCases),
                         [](const auto& info) { return info.param.name; });

TEST(HalXml, TextEndsAtTheFirstNul) {
    std::u16string text = U16("<hal><version>1</version></hal>");
    // The text after the embedded NUL is never seen: c_str hands over the whole buffer, but the
    // parser and WideToString both stop at the first NUL.
    text += u'\0';
    text += U16("<other/>");
    LedCapability c;
    ASSERT_TRUE(ParseHalXml(text.c_str(), &c));
    EXPECT_EQ(c.version, "1");
    EXPECT_EQ(WideToString(text.c_str()), "<hal><version>1</version></hal>");
}

TEST(HalXml, NonAsciiTextArrivesAsUtf8) {
    std::u16string text = u"<hal><device><name>M\u00e9moire</name></device></hal>";
    LedCapability c;
    ASSERT_TRUE(ParseHalXml(text.c_str(), &c));
    ASSERT_EQ(c.device.size(), 1u);
    // U+00E9 arrives as the two UTF-8 bytes 0xC3 0xA9.
    EXPECT_EQ(c.device[0].name, "M\xc3\xa9moire");
}
