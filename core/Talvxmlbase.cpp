/*
 * Loads one XML file into a pugixml document, answers element paths on it and writes it back, and
 * holds the attribute readers and writers the stores share. LoadFile clears all state first and
 * sets Root and Loaded only after a parse that yields a document element; Find, Select and the
 * element walkers then work on that tree, and Save writes it in the encoding and byte-order-mark
 * form it was read with. The number parsers work on plain text and answer a fallback or false
 * instead of failing.
 */
#include "core/Talvxmlbase.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Atomicfile.h"

namespace {

// Comments, declarations and the like are kept so that a save writes back
// every node the file had, and walks can stop at a comment where a store says so.
constexpr unsigned kParseOptions = pugi::parse_full;
constexpr const char* kIndent = "    ";

// The regular-file test comes first, so a folder or missing path fails before opening; binary mode
// keeps the bytes as they are for encoding detection.
bool ReadWholeFile(const std::string& path, std::string* data) {
    if (!TTalvXmlBase::IsFile(path)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream out;
    out << in.rdbuf();
    // bad() catches a read that failed partway; its output is then not used.
    if (in.bad()) return false;
    *data = out.str();
    return true;
}

bool HasUtf8Bom(const std::string& data) {
    return data.size() >= 3 && static_cast<unsigned char>(data[0]) == 0xEF &&
           static_cast<unsigned char>(data[1]) == 0xBB && static_cast<unsigned char>(data[2]) == 0xBF;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

TTalvXmlBase::TTalvXmlBase() = default;

TTalvXmlBase::~TTalvXmlBase() = default;

bool TTalvXmlBase::LoadFile(const std::string& path) {
    Path = path;
    // The document is created on the first load and reused after that.
    if (!Document) Document = std::make_unique<pugi::xml_document>();
    Document->reset();
    Root = pugi::xml_node();
    // State is cleared before reading, so every failing return below leaves Loaded false and Root
    // null.
    Loaded = false;
    HadBom = false;
    Encoding = pugi::encoding_utf8;

    std::string data;
    if (!ReadWholeFile(Path, &data)) return false;
    // encoding_auto lets pugixml pick the encoding from the byte-order mark or the leading bytes;
    // the result records it for Save.
    pugi::xml_parse_result result = Document->load_buffer(data.data(), data.size(), kParseOptions, pugi::encoding_auto);
    if (!result) {
        // A failed parse can leave a partial tree; resetting drops it.
        Document->reset();
        return false;
    }
    HadBom = HasUtf8Bom(data);
    Encoding = result.encoding;
    Root = Document->document_element();
    // A file that parses but has no element, such as one holding only a comment, still counts as
    // not loaded.
    Loaded = static_cast<bool>(Root);
    return Loaded;
}

// Reloads from the remembered Path, so a caller can set Path first and then call this.
bool TTalvXmlBase::Reload() { return LoadFile(Path); }

bool TTalvXmlBase::Save() {
    if (!Loaded || Path.empty() || !Document) return false;
    std::ostringstream out;
    // The byte-order mark is written only when the loaded file had one.
    unsigned flags = pugi::format_indent | (HadBom ? pugi::format_write_bom : 0u);
    Document->save(out, kIndent, flags, Encoding);
    return platform::WriteFileAtomic(Path, out.str());
}

pugi::xml_node TTalvXmlBase::Find(const char* path) const {
    if (!Loaded) return pugi::xml_node();
    return Select(Root, path);
}

pugi::xml_node TTalvXmlBase::Select(pugi::xml_node root, const char* path) {
    // The path is evaluated from `root`, but an absolute path starts at the document whatever node
    // it is given.
    if (!root || path == nullptr) return pugi::xml_node();
    try {
        // select_node answers the first node of the result in document order.
        pugi::xpath_node found = root.select_node(path);
        // A path ending on an attribute or text matches nothing here, since only elements are
        // answered.
        if (found.node().type() == pugi::node_element) return found.node();
    } catch (const pugi::xpath_exception&) {
        // A malformed path matches nothing.
    }
    return pugi::xml_node();
}

pugi::xml_node TTalvXmlBase::NextElement(pugi::xml_node node) {
    for (node = node.next_sibling(); node; node = node.next_sibling())
        if (node.type() == pugi::node_element) return node;
    return pugi::xml_node();
}

pugi::xml_node TTalvXmlBase::FirstChildElement(pugi::xml_node node) {
    for (node = node.first_child(); node; node = node.next_sibling())
        if (node.type() == pugi::node_element) return node;
    return pugi::xml_node();
}

bool TTalvXmlBase::ParseLeadingInt(const char* text, int32_t* value) {
    if (text == nullptr) return false;
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return false;
    // Numbers beyond 32 bits keep their low 32 bits.
    uint32_t number = 0;
    // Unsigned arithmetic wraps, so "4294967297" gives 1; digits stop at the first non-digit, so
    // "12px" gives 12.
    for (; *p >= '0' && *p <= '9'; ++p) number = number * 10u + static_cast<uint32_t>(*p - '0');
    // Negating in unsigned form avoids signed overflow: "-2147483648" comes out as the smallest
    // int32.
    if (negative) number = 0u - number;
    *value = static_cast<int32_t>(number);
    return true;
}

int32_t TTalvXmlBase::ParseHex(const std::string& text, int32_t fallback) {
    // The prefix test ignores case, so "0x" and "0X" are both skipped.
    std::string prefix = text.substr(0, 2);
    for (char& c : prefix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    size_t start = prefix == "0X" ? 2 : 0;
    // Empty text and a bare "0x" give the fallback.
    if (start >= text.size()) return fallback;
    uint64_t number = 0;
    for (size_t i = start; i < text.size(); ++i) {
        int digit = HexDigit(text[i]);
        // A space, sign or any other non-hexadecimal character anywhere gives the fallback.
        if (digit < 0) return fallback;
        number = number * 16 + static_cast<uint64_t>(digit);
        // Checked after each digit, so "0x1FFFFFFFF" gives the fallback while "0xFFFFFFFF" is
        // accepted and comes out as -1.
        if (number > 0xFFFFFFFFull) return fallback;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(number));
}

std::string TTalvXmlBase::ColourText(uint8_t value) {
    char text[8];
    // 0x0A gives "0x0A", five bytes with the terminator, inside the buffer.
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

int32_t TTalvXmlBase::ReadInt(pugi::xml_node element, const char* name, int32_t fallback) {
    pugi::xml_attribute attribute = element.attribute(name);
    int32_t value = fallback;
    // Absent attributes and text without a leading number both keep the fallback.
    if (attribute && ParseLeadingInt(attribute.value(), &value)) return value;
    return fallback;
}

int32_t TTalvXmlBase::ReadHex(pugi::xml_node element, const char* name, int32_t fallback) {
    // An absent attribute has empty text, which ParseHex turns into the fallback.
    return ParseHex(element.attribute(name).value(), fallback);
}

std::string TTalvXmlBase::ReadText(pugi::xml_node element, const char* name) {
    return element.attribute(name).value();
}

namespace {

void SetAttributeText(pugi::xml_node element, const char* name, const std::string& text) {
    pugi::xml_attribute attribute = element.attribute(name);
    // An existing attribute is updated in place and keeps its position; a new one goes after the
    // others.
    if (!attribute) attribute = element.append_attribute(name);
    attribute.set_value(text.c_str());
}

}  // namespace

void TTalvXmlBase::WriteInt(pugi::xml_node element, const char* name, int32_t value) {
    SetAttributeText(element, name, std::to_string(value));
}

void TTalvXmlBase::WriteColour(pugi::xml_node element, const char* name, uint8_t value) {
    SetAttributeText(element, name, ColourText(value));
}

bool TTalvXmlBase::IsFile(const std::string& path) {
    // The error-code form reports a failure as false instead of throwing.
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

bool TTalvXmlBase::JoinInside(const std::string& folder, const std::string& name, std::string* path) {
    std::string relative = name;
    // Backslashes become slashes first, so the checks below see every separator.
    for (char& c : relative)
        if (c == '\\') c = '/';
    // A leading slash makes the name absolute, which is rejected.
    if (!relative.empty() && relative[0] == '/') return false;
    int depth = 0;
    size_t start = 0;
    // The <= lets a trailing slash give a final empty part, which is ignored like ".".
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        std::string part = relative.substr(start, end - start);
        // depth counts folders entered: "a/../../b" goes 1, 0, -1 and is rejected, while "a/../b"
        // ends at 1 and passes.
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    *path = relative.empty() ? folder : folder + "/" + relative;
    return true;
}
